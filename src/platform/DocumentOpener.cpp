/*
 * Hands a regular file to xdg-open as a detached process, without waiting on it.
 */
#include "DocumentOpener.h"

#include <QFileInfo>
#include <QProcess>

namespace halvorn {

bool openDocument(const QString& file, const QString& workingFolder)
{
    if (!QFileInfo(file).isFile())
        return false;
    return QProcess::startDetached(QStringLiteral("xdg-open"), {file}, workingFolder);
}

} // namespace halvorn
