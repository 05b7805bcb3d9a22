/*
 * Resolves the /proc/self/exe link to the real executable, then takes its folder.
 */
#include "ExecutableFolder.h"

#include <QFileInfo>

namespace halvorn {

QString executableFolder()
{
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath())
        .absolutePath();
}

} // namespace halvorn
