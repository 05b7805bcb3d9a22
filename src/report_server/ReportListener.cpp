#include "ReportListener.h"

#include "ReportConnection.h"
#include "platform/Clock.h"
#include "platform/SystemLog.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace halvorn {

namespace {
constexpr int RelistenMs = 1000;
// Connections the kernel completes and holds for us while the loop is busy or at the
// connection limit (the system caps it at net.core.somaxconn). Past it the kernel drops the
// sender's SYN, which costs the sender a second or more, and a handshake finished with a
// SYN cookie is reset, report and all, when the queue is still full.
constexpr int ListenBacklog = 4096;
} // namespace

ReportListener::ReportListener(Options options, SystemLog& log, const Clock& clock, QObject* parent)
    : QObject(parent), m_options(options), m_log(log), m_clock(clock),
      m_server(new QTcpServer(this))
{
    m_server->setListenBacklogSize(ListenBacklog);
    connect(m_server, &QTcpServer::newConnection, this, &ReportListener::takePending);
}

ReportListener::~ReportListener()
{
    // Open connections hand on what they have before their sockets go with the server.
    stop();
}

bool ReportListener::listen(const QHostAddress& address, quint16 port)
{
    if (!m_server->listen(address, port))
        return false;
    m_address = m_server->serverAddress();
    m_port = m_server->serverPort();
    return true;
}

QString ReportListener::errorString() const
{
    return m_server->errorString();
}

QHostAddress ReportListener::address() const
{
    return m_address;
}

quint16 ReportListener::port() const
{
    return m_port;
}

void ReportListener::takePending()
{
    while (m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        auto* connection = new ReportConnection(socket, *this);
        m_connections.insert(connection);
        connection->start();
    }
    if (!m_atLimit && m_connections.size() >= m_options.maxConnections) {
        m_atLimit = true;
        m_server->pauseAccepting();
        m_log.warning(QStringLiteral("%1 connections open, the limit: new ones wait until one "
                                     "closes")
                          .arg(m_connections.size()));
    }
}

void ReportListener::connectionEnded(ReportConnection* connection)
{
    m_connections.remove(connection);
    if (m_atLimit && m_connections.size() < m_options.maxConnections) {
        m_atLimit = false;
        m_server->resumeAccepting();
    }
}

void ReportListener::setAccepting(bool accepting)
{
    if (accepting == m_accepting || m_stopped)
        return;
    m_accepting = accepting;
    if (!accepting) {
        // Connections the kernel has completed hold bytes their senders count as sent:
        // they are taken in before the port closes.
        while (m_server->isListening() && m_server->waitForNewConnection(0))
            takePending();
        takePending();
        m_server->close();
        m_log.warning(QStringLiteral("new connections on %1:%2 are refused until the reports "
                                     "held are stored")
                          .arg(m_address.toString())
                          .arg(m_port));
    } else {
        relisten();
    }
}

void ReportListener::relisten()
{
    if (!m_accepting || m_stopped || m_server->isListening())
        return;
    if (m_server->listen(m_address, m_port)) {
        if (m_atLimit)
            m_server->pauseAccepting();
        m_log.info(QStringLiteral("accepting connections on %1:%2 again")
                       .arg(m_address.toString())
                       .arg(m_port));
        return;
    }
    m_log.error(QStringLiteral("cannot listen on %1:%2 again (%3); trying every second")
                    .arg(m_address.toString())
                    .arg(m_port)
                    .arg(m_server->errorString()));
    QTimer::singleShot(RelistenMs, this, &ReportListener::relisten);
}

void ReportListener::stop()
{
    if (m_stopped)
        return;
    if (m_server->isListening()) {
        while (m_server->waitForNewConnection(0))
            takePending();
        takePending();
        m_server->close();
    }
    m_stopped = true;
    const QList<ReportConnection*> open = m_connections.values();
    for (ReportConnection* connection : open)
        connection->end(QStringLiteral("the server is stopping"));
}

} // namespace halvorn
