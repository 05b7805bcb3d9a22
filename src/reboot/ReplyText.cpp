#include "ReplyText.h"

namespace halvorn::ReplyText {

QString masked(const QString& reply, const QString& password, bool headCut)
{
    if (password.isEmpty())
        return reply;
    QString out = reply;
    if (headCut) {
        // The longest end piece of the password that the reply starts with, shorter than the
        // password itself (a whole one is found below).
        for (qsizetype k = password.size() - 1; k > 0; --k) {
            if (out.startsWith(QStringView(password).right(k))) {
                out.replace(0, k, passwordMask());
                break;
            }
        }
    }
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = out.indexOf(password, from);
        if (at < 0)
            break;
        out.replace(at, password.size(), passwordMask());
        from = at + passwordMask().size();
    }
    return out;
}

QByteArray tail(const QByteArray& bytes, qsizetype limit)
{
    if (limit <= 0)
        return {};
    return bytes.size() > limit ? bytes.right(limit) : bytes;
}

} // namespace halvorn::ReplyText
