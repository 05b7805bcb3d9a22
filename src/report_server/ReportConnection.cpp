#include "ReportConnection.h"

#include "ReportListener.h"
#include "ServerOptions.h"
#include "platform/Clock.h"
#include "platform/SystemLog.h"

#include <QTcpSocket>
#include <QTimer>

namespace halvorn {

namespace {
constexpr qint64 ReadPiece = 64 * 1024; // bytes taken from the socket at a time

QString peerOf(const QTcpSocket& socket)
{
    const QHostAddress address = socket.peerAddress();
    if (address.isNull())
        return QStringLiteral("(a sender already gone)");
    return endpointText(address, socket.peerPort());
}
} // namespace

ReportConnection::ReportConnection(QTcpSocket* socket, ReportListener& listener)
    : QObject(socket), m_socket(socket), m_listener(listener),
      m_framing(listener.m_options.maxMessageBytes), m_peer(peerOf(*socket)),
      m_pause(new QTimer(this)), m_idle(new QTimer(this))
{
    m_socket->setReadBufferSize(ReadPiece);
    m_pause->setSingleShot(true);
    m_pause->setInterval(listener.m_options.pauseMs);
    m_idle->setSingleShot(true);
    m_idle->setInterval(listener.m_options.idleTimeoutMs);
    connect(m_pause, &QTimer::timeout, this, [this] { hand(m_framing.pause()); });
    connect(m_idle, &QTimer::timeout, this, [this] {
        const QString why =
            QStringLiteral("silent for %1 s").arg(m_listener.m_options.idleTimeoutMs / 1000.0);
        m_listener.m_log.info(QStringLiteral("connection from %1 %2: closed").arg(m_peer, why));
        end(why);
    });
    connect(m_socket, &QTcpSocket::readyRead, this, &ReportConnection::read);
    connect(m_socket, &QTcpSocket::disconnected, this,
            [this] { end(QStringLiteral("the sender closed the connection")); });
    // A socket that fails (a reset) may go to the unconnected state without a disconnected
    // signal: it ends there too, once the socket's own handling has returned.
    connect(
        m_socket, &QTcpSocket::stateChanged, this,
        [this](QAbstractSocket::SocketState state) {
            if (state == QAbstractSocket::UnconnectedState)
                end(QStringLiteral("the connection failed: ") + m_socket->errorString());
        },
        Qt::QueuedConnection);
}

void ReportConnection::start()
{
    m_idle->start();
    read();
    // Reset before it was taken in (it has no peer): no event would ever come for it, so the
    // kernel is asked now, and what it says ends the connection.
    if (!m_ended && m_socket->peerAddress().isNull()) {
        m_socket->waitForReadyRead(0);
        if (!m_ended && m_socket->state() != QAbstractSocket::ConnectedState)
            end(QStringLiteral("the sender was gone before its connection was taken in"));
    }
}

void ReportConnection::read()
{
    while (!m_ended && m_socket->bytesAvailable() > 0) {
        // As many bytes as there are (read(n) would allocate n and keep that capacity).
        const QByteArray piece = m_socket->read(std::min(m_socket->bytesAvailable(), ReadPiece));
        if (piece.isEmpty())
            break;
        if (m_framing.buffered() == 0)
            m_messageStart = m_listener.m_clock.now().toUTC();
        m_bytes += piece.size();
        hand(m_framing.feed(piece));
        if (m_framing.overflowed()) {
            m_listener.m_log.warning(
                QStringLiteral("report from %1 is over %2 bytes: its first %2 stored, marked "
                               "incomplete; the connection is closed")
                    .arg(m_peer)
                    .arg(m_listener.m_options.maxMessageBytes));
            end(QStringLiteral("over the size bound"));
            return;
        }
        if (m_framing.buffered() > 0 && m_messageStart.isNull())
            m_messageStart = m_listener.m_clock.now().toUTC();
    }
    if (!m_ended) {
        m_pause->start();
        m_idle->start();
    }
}

void ReportConnection::hand(const QList<ReportFraming::Message>& messages)
{
    for (const ReportFraming::Message& message : messages) {
        emit m_listener.received(readReport(message.raw, m_peer, m_messageStart, message.complete));
        // The next message began in the piece that ended this one.
        m_messageStart = QDateTime();
    }
}

void ReportConnection::end(const QString& why)
{
    if (m_ended)
        return;
    // Bytes that came before the close are still to be read, from the kernel too (read()
    // may end it itself).
    if (!m_framing.overflowed() && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->waitForReadyRead(0);
    if (m_ended)
        return;
    if (m_socket->bytesAvailable() > 0 && !m_framing.overflowed()) {
        read();
        if (m_ended)
            return;
    }
    m_ended = true;
    m_pause->stop();
    m_idle->stop();
    const qsizetype waiting = m_framing.buffered();
    const QList<ReportFraming::Message> last = m_framing.finish();
    if (!last.isEmpty() && !last.constLast().complete && !m_framing.overflowed())
        m_listener.m_log.warning(
            QStringLiteral("report from %1 cut short (%2): %3 bytes stored, marked incomplete")
                .arg(m_peer, why)
                .arg(last.constLast().raw.size()));
    if (m_messageStart.isNull() && waiting > 0)
        m_messageStart = m_listener.m_clock.now().toUTC();
    hand(last);
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket->close();
    m_socket->deleteLater();
    m_listener.connectionEnded(this);
}

} // namespace halvorn
