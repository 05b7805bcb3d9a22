#pragma once
#include <QByteArray>
#include <QString>

namespace halvorn {

// The router's reply as the dialogue keeps and passes it on: pure text work, no state.
namespace ReplyText {

// What stands in a log line or a report where the password was.
inline QString passwordMask()
{
    return QStringLiteral("********");
}

// `reply` with every occurrence of `password` replaced by passwordMask(), the rest kept as
// it was. With `headCut` (the start of the reply was dropped to keep it bounded) a piece of
// the password that the cut left at the very start is masked too. An empty password masks
// nothing.
QString masked(const QString& reply, const QString& password, bool headCut);

// The last `limit` bytes of `bytes` (all of them when shorter): what is worth converting to
// text when only that much of the reply is kept anyway.
QByteArray tail(const QByteArray& bytes, qsizetype limit);

} // namespace ReplyText
} // namespace halvorn
