/*
 * Accepts TCP connections and turns each into one record appended to the output device. accept()
 * admits connections up to the cap, notes the peer and the accept time, and gives each socket its
 * own idle timer. take() drains readable bytes into the pending record up to maxBytes. finish()
 * removes the record, writes its header and body, and emits the running total. finish() can be
 * reached from the disconnected signal, from take() on overflow, from idleTimedOut() and from
 * accept(), and the m_pending lookup turns every call after the first into a no-op.
 */
#include "ReportSink.h"

#include "platform/TextCodec.h"

#include <QFileDevice>
#include <QIODevice>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

ReportSink::ReportSink(QIODevice& output, Options options, QObject* parent)
    : QObject(parent), m_output(output), m_options(options), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &ReportSink::accept);
}

bool ReportSink::listen(const QHostAddress& address, quint16 port)
{
    return m_server->listen(address, port);
}

QString ReportSink::errorString() const
{
    return m_server->errorString();
}
QHostAddress ReportSink::address() const
{
    return m_server->serverAddress();
}
quint16 ReportSink::port() const
{
    return m_server->serverPort();
}

void ReportSink::accept()
{
    // Drains every waiting connection, since one newConnection signal can stand for several.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        // The cap counts records still in m_pending, that is, connections not yet finished. A
        // refused connection is aborted and leaves no record.
        if (m_pending.size() >= m_options.maxConnections) {
            const QHostAddress peer = socket->peerAddress();
            emit logLine(QStringLiteral("refused %1:%2: %3 connections open already (the cap)")
                             .arg(peer.protocol() == QAbstractSocket::IPv6Protocol
                                      ? QStringLiteral("[%1]").arg(peer.toString())
                                      : peer.toString())
                             .arg(socket->peerPort())
                             .arg(m_pending.size()));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The peer is noted now: a closed socket no longer knows it.
        const QHostAddress peer = socket->peerAddress();
        const QString peerText = peer.protocol() == QAbstractSocket::IPv6Protocol
                                     ? QStringLiteral("[%1]").arg(peer.toString())
                                     : peer.toString();
        m_pending.insert(socket, Pending{QDateTime::currentDateTimeUtc(),
                                         peerText + u':' + QString::number(socket->peerPort()),
                                         {},
                                         false});
        // Each connection has its own idle time-out, so that peers that never close cannot
        // hold every place of the cap.
        auto* idle = new QTimer(socket);
        // The timer is a child of the socket, so it is deleted with it. finish() stops it first.
        idle->setSingleShot(true);
        connect(idle, &QTimer::timeout, this, [this, socket] { idleTimedOut(socket); });
        idle->start(m_options.idleTimeoutMs);
        m_pending[socket].idleTimer = idle;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { take(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { finish(socket); });
        // The peer may have sent and closed before this connection was taken up.
        take(socket);
        if (socket->state() == QAbstractSocket::UnconnectedState)
            finish(socket);
    }
}

void ReportSink::take(QTcpSocket* socket)
{
    auto it = m_pending.find(socket);
    if (it == m_pending.end())
        return;
    Pending& record = *it;
    // The idle timer restarts only when bytes actually arrived, so a connection that stays silent
    // still times out.
    if (record.idleTimer && socket->bytesAvailable() > 0)
        record.idleTimer->start(m_options.idleTimeoutMs);
    while (socket->bytesAvailable() > 0) {
        const QByteArray chunk = socket->read(64 * 1024);
        // The arrival time moves to the first non-empty chunk. An empty record keeps the accept
        // time.
        if (record.bytes.isEmpty() && !chunk.isEmpty())
            record.arrival = QDateTime::currentDateTimeUtc();
        // For example, with maxBytes 10, 8 bytes stored and a 5-byte chunk, room is 2: two bytes
        // are kept and 5 > 2 marks the record truncated. A chunk that exactly fills the room does
        // not truncate; only a further byte does.
        const qint64 room = m_options.maxBytes - record.bytes.size();
        record.bytes.append(chunk.left(room));
        if (chunk.size() > room) {
            // Bounded: the record ends here and the connection is dropped.
            // finish() may already have run from the abort's disconnected signal; it runs
            // once only.
            record.truncated = true;
            socket->abort();
            finish(socket);
            return;
        }
    }
}

void ReportSink::idleTimedOut(QTcpSocket* socket)
{
    const auto it = m_pending.find(socket);
    if (it == m_pending.end())
        return;
    it->idle = true;
    emit logLine(QStringLiteral("closed %1: nothing received for %2 ms")
                     .arg(it->peer)
                     .arg(m_options.idleTimeoutMs));
    // Drains what arrived before the abort, so the record keeps it.
    take(socket);
    // finish() may run from the abort's disconnected signal already; it runs once only.
    socket->abort();
    finish(socket);
}

void ReportSink::finish(QTcpSocket* socket)
{
    const auto it = m_pending.find(socket);
    if (it == m_pending.end())
        return;
    // A truncated record is already full and is not read again.
    if (!it->truncated)
        take(socket);
    // The entry is removed before writing, so a re-entrant finish() finds nothing.
    const Pending record = m_pending.take(socket);
    if (record.idleTimer)
        record.idleTimer->stop();
    // Deleted later because finish() often runs inside one of the socket's own signals.
    socket->deleteLater();

    // The header's byte count is taken after conversion. With utf8, a byte such as 0xE9 is decoded
    // as one character and counts as 2 bytes.
    const QByteArray bytes =
        m_options.utf8 ? halvorn::fromAnsi(record.bytes).toUtf8() : record.bytes;
    QByteArray out = record.arrival.toString(Qt::ISODateWithMs).toUtf8() + ' ' +
                     record.peer.toUtf8() + ' ' + QByteArray::number(bytes.size());
    if (record.truncated)
        out += " truncated";
    else if (record.idle)
        out += " idle";
    out += '\n' + bytes + '\n';
    m_output.write(out);
    // Only a file-backed device is flushed, which includes standard output opened through QFile.
    if (auto* file = qobject_cast<QFileDevice*>(&m_output))
        file->flush();
    // The total is counted after this record, so the first record emits 1.
    emit recorded(++m_total);
}
