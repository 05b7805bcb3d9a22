#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace halvorn {

// One report as the report server received it: the bytes exactly as they came (Windows-1252,
// seven "#"-terminated fields), where from and when, and the fields read out of them.
struct ReceivedReport
{
    QByteArray raw;       // as received, never altered
    QString peer;         // "address:port", an IPv6 address in brackets
    QDateTime receivedAt; // UTC, to the millisecond: the moment the message's first byte came
    // false when the message was cut short: its peer went away or fell silent in the middle of
    // it, or it outgrew the size bound. It is stored all the same, marked.
    bool complete = true;

    // Read from raw. A field the message does not reach is empty; the description runs from
    // the sixth "#" to the message's last "#", so it may itself hold "#".
    QString sentAt; // the sender's date-time text, as sent ("yyyy-MM-dd HH:mm[:ss]")
    QString user;
    QString application;
    QString module;
    QString className;
    QString procedure;
    QString description;
};

// The fields of `raw` filled in as above.
ReceivedReport readReport(QByteArray raw, QString peer, QDateTime receivedAt, bool complete);

} // namespace halvorn
