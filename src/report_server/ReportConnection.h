#pragma once
#include "report_server/ReportFraming.h"

#include <QDateTime>
#include <QObject>

class QTcpSocket;
class QTimer;

namespace halvorn {

class ReportListener;

// One sender's connection: reads, frames, stamps each message with the arrival of its first
// byte and the peer, and ends at the peer's close, the idle bound or the size bound.
class ReportConnection : public QObject
{
    Q_OBJECT
public:
    ReportConnection(QTcpSocket* socket, ReportListener& listener);
    // Reads what came with the connection; from here on the socket's signals drive it.
    void start();
    // Hands on what is waiting (whole or cut short) and closes.
    void end(const QString& why);

private:
    void read();
    void hand(const QList<ReportFraming::Message>& messages);

    QTcpSocket* m_socket;
    ReportListener& m_listener;
    ReportFraming m_framing;
    QString m_peer;
    QDateTime m_messageStart; // arrival of the first byte of the message being received
    QTimer* m_pause;
    QTimer* m_idle;
    qint64 m_bytes = 0;
    bool m_ended = false;
};

} // namespace halvorn
