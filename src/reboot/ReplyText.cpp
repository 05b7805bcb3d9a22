#include "ReplyText.h"

#include <QList>
#include <algorithm>
#include <utility>

namespace halvorn::ReplyText {

QString masked(const QString& reply, const QString& password, bool headCut)
{
    if (password.isEmpty())
        return reply;
    // Where the password stands, found in the reply as received: masking one place first
    // could break up another that overlaps it and leave part of the password readable.
    QList<std::pair<qsizetype, qsizetype>> spans; // [begin, end)
    if (headCut) {
        // The longest end piece of the password that the reply starts with, shorter than the
        // password itself (a whole one is found below).
        for (qsizetype k = password.size() - 1; k > 0; --k) {
            if (reply.startsWith(QStringView(password).right(k))) {
                spans.append({0, k});
                break;
            }
        }
    }
    for (qsizetype at = reply.indexOf(password); at >= 0; at = reply.indexOf(password, at + 1))
        spans.append({at, at + password.size()});
    std::sort(spans.begin(), spans.end());

    QString out;
    qsizetype copied = 0;
    for (qsizetype i = 0; i < spans.size();) {
        const qsizetype begin = spans[i].first;
        qsizetype end = spans[i].second;
        // Places that overlap are masked as one.
        while (++i < spans.size() && spans[i].first < end)
            end = std::max(end, spans[i].second);
        out += QStringView(reply).mid(copied, begin - copied);
        out += passwordMask();
        copied = end;
    }
    out += QStringView(reply).mid(copied);
    return out;
}

QByteArray tail(const QByteArray& bytes, qsizetype limit)
{
    if (limit <= 0)
        return {};
    return bytes.size() > limit ? bytes.right(limit) : bytes;
}

} // namespace halvorn::ReplyText
