#pragma once
#include <QByteArray>
#include <QString>

namespace halvorn {

// Windows-1252 is the code page wherever text meets files, the registry, the network or
// the cipher; QString (UTF-16) is used inside. Characters the code page cannot hold become
// "?"; bytes it leaves undefined (81, 8D, 8F, 90, 9D) come back as U+0081 … so that a
// round trip of any byte string is lossless.
QByteArray toAnsi(const QString& text);
QString fromAnsi(const QByteArray& bytes);

} // namespace halvorn
