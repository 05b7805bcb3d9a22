#include "ReceivedReport.h"

#include "platform/TextCodec.h"

namespace halvorn {

namespace {
constexpr char Separator = '#';
constexpr int HeadFields = 6; // date-time, user, application, module, class, procedure
} // namespace

ReceivedReport readReport(QByteArray raw, QString peer, QDateTime receivedAt, bool complete)
{
    ReceivedReport report;
    QString* head[HeadFields] = {&report.sentAt, &report.user,      &report.application,
                                 &report.module, &report.className, &report.procedure};
    qsizetype at = 0;
    int field = 0;
    for (; field < HeadFields; ++field) {
        const qsizetype end = raw.indexOf(Separator, at);
        if (end < 0)
            break;
        *head[field] = fromAnsi(raw.mid(at, end - at));
        at = end + 1;
    }
    if (field < HeadFields) {
        // Cut short inside the head: what there is of the field it stopped in.
        *head[field] = fromAnsi(raw.mid(at));
    } else {
        // The description: up to the message's last "#" (the one that ends it), "#"s inside
        // it included; a message without that last "#" gives what there is.
        const qsizetype last = raw.lastIndexOf(Separator);
        report.description = fromAnsi(last >= at ? raw.mid(at, last - at) : raw.mid(at));
    }
    report.raw = std::move(raw);
    report.peer = std::move(peer);
    report.receivedAt = std::move(receivedAt);
    report.complete = complete;
    return report;
}

} // namespace halvorn
