#pragma once
#include <QByteArray>
#include <QString>
#include <ostream>

// gtest prints QString and QByteArray readably in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QByteArray& b, std::ostream* os)
{
    *os << "bytes\"" << b.toHex(' ').toStdString() << '"';
}
QT_END_NAMESPACE
