/*
 * Maps special-folder ids to paths: only the common application-data id is known, taken from the
 * environment when set, else from a compile-time state directory.
 */
#include "modDirectorios.h"

#ifndef HALVORN_LOCALSTATEDIR
#define HALVORN_LOCALSTATEDIR "/var"
#endif

namespace halvorn {

namespace {
// Only spaces are trimmed; tabs and line breaks stay.
QString trimBlanks(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first) == u' ')
        ++first;
    while (last > first && text.at(last - 1) == u' ')
        --last;
    return text.mid(first, last - first);
}
} // namespace

QString ObterPastaEspecial(int folderId)
{
    if (folderId != CSIDL_COMMON_APPDATA)
        return {};
    const QString fromEnv = qEnvironmentVariable("HALVORN_COMMON_APPDATA");
    // A variable that is set but empty falls through to the default path.
    if (!fromEnv.isEmpty())
        return trimBlanks(fromEnv);
    return QStringLiteral(HALVORN_LOCALSTATEDIR "/lib/halvorn");
}

} // namespace halvorn
