#include "BoundedTcpServer.h"

#include "platform/SystemLog.h"

#include <QTcpSocket>
#include <QTimer>

namespace halvorn {

BoundedTcpServer::BoundedTcpServer(Bounds bounds, SystemLog* log, QObject* parent)
    : QTcpServer(parent), m_bounds(bounds), m_log(log)
{
}

void BoundedTcpServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    if (m_open >= m_bounds.maxConnections) {
        // Turned away (pausing would not hold: the accept loop carries on past a pause). A
        // page's client loses nothing by it and may try again.
        warn(QStringLiteral("page: %1 connections open, the limit: one from %2 turned away")
                 .arg(m_open)
                 .arg(socket->peerAddress().toString()));
        socket->abort();
        delete socket;
        return;
    }
    ++m_open;
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    idle->setInterval(m_bounds.idleTimeoutMs);
    auto received = std::make_shared<qint64>(0);
    // Connected before the HTTP layer takes the socket, so this sees every piece first.
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, idle, received] {
        idle->start();
        *received += socket->bytesAvailable();
        if (*received > m_bounds.maxRequestBytes) {
            warn(QStringLiteral("page: a request from %1 is over %2 bytes: connection closed")
                     .arg(socket->peerAddress().toString())
                     .arg(m_bounds.maxRequestBytes));
            socket->abort();
        }
    });
    connect(socket, &QTcpSocket::bytesWritten, socket, [idle, received] {
        idle->start();
        *received = 0;
    });
    connect(idle, &QTimer::timeout, socket, [socket] { socket->abort(); });
    connect(socket, &QTcpSocket::disconnected, this, &BoundedTcpServer::closed);
    idle->start();
    addPendingConnection(socket);
}

void BoundedTcpServer::closed()
{
    --m_open;
}

void BoundedTcpServer::warn(const QString& line)
{
    if (m_log)
        m_log->warning(line);
}

} // namespace halvorn
