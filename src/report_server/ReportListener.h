#pragma once
#include "report_server/ReceivedReport.h"

#include <QHostAddress>
#include <QObject>
#include <QSet>

class QTcpServer;

namespace halvorn {

class Clock;
class ReportConnection;
class SystemLog;

// The report port: accepts connections, cuts each stream into messages (ReportFraming) and
// hands every message on as a ReceivedReport, whole or marked incomplete; none is dropped
// without a log line.
// Bounds: connections open at once (more wait in the kernel's queue, unread and unrefused,
// until one closes), the size of a message, and the time a connection may stay silent.
class ReportListener : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        int maxConnections = 256;
        int idleTimeoutMs = 60000; // a connection silent this long is closed
        // A silence this long ends a whole message on a connection that carries several (the
        // pending-reports window pauses 1.2 s after each).
        int pauseMs = 300;
        qsizetype maxMessageBytes = 1 << 20;
    };

    ReportListener(Options options, SystemLog& log, const Clock& clock, QObject* parent = nullptr);
    ~ReportListener() override;

    bool listen(const QHostAddress& address, quint16 port);
    QString errorString() const;
    QHostAddress address() const;
    quint16 port() const;

    // false: stop listening, so that senders are refused at once (and keep their reports)
    // instead of handing over reports that could not be held; connections already waiting in
    // the kernel's queue are taken in first, since closing would reset them. true: listen
    // again on the same address and port (retried every second while it fails).
    void setAccepting(bool accepting);
    bool accepting() const { return m_accepting; }

    // Stop listening and end every open connection now, handing on what each had received
    // (the destructor does it too).
    void stop();
    int openConnections() const { return int(m_connections.size()); }

signals:
    void received(const halvorn::ReceivedReport& report);

private:
    friend class ReportConnection;
    void takePending();
    void connectionEnded(ReportConnection* connection);
    void relisten();

    Options m_options;
    SystemLog& m_log;
    const Clock& m_clock;
    QTcpServer* m_server;
    QHostAddress m_address;
    quint16 m_port = 0;
    bool m_accepting = true;
    bool m_stopped = false;
    bool m_atLimit = false;
    QSet<ReportConnection*> m_connections;
};

} // namespace halvorn
