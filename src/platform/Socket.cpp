/*
 * Wraps a QTcpSocket, turning its signals into the suite's socket events and error numbers and its
 * states into the numeric states. Three flags, shared by the slots and the methods, refine those
 * states: m_peerClosed after the peer disconnects, m_failed after an error, and m_closing while
 * close() aborts. connectToHost() and close() reset the flags, so a new attempt starts from a
 * clean state.
 */
#include "Socket.h"

#include "Failure.h"

#include <QTcpSocket>

namespace halvorn {

QtSocket::QtSocket(QObject* parent) : Socket(parent), m_socket(new QTcpSocket(this))
{
    // Caps buffered input at 64 KiB; further data waits in the kernel until read() drains it.
    m_socket->setReadBufferSize(ReadBufferBytes);
    connect(m_socket, &QTcpSocket::readyRead, this,
            [this] { emit dataArrival(static_cast<int>(m_socket->bytesAvailable())); });
    connect(m_socket, &QTcpSocket::connected, this, &Socket::connected);
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
        // bytesWritten fires for each chunk; sendComplete fires only once the whole queue has
        // left.
        if (m_socket->bytesToWrite() == 0)
            emit sendComplete();
    });
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        // abort() in close() can emit disconnected; m_closing keeps that from counting as a peer
        // close.
        if (m_closing)
            return; // our own close()
        m_peerClosed = true;
        emit peerClosed();
    });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        // Error kinds without their own case are reported as Other, 10004.
        int number = SocketError::Other;
        switch (e) {
        case QAbstractSocket::RemoteHostClosedError:
            return; // an orderly close by the peer is no error; disconnected() follows
        case QAbstractSocket::ConnectionRefusedError:
            number = SocketError::ConnectionRefused;
            break;
        case QAbstractSocket::HostNotFoundError:
            number = SocketError::HostNotFound;
            break;
        case QAbstractSocket::SocketTimeoutError:
            number = SocketError::TimedOut;
            break;
        case QAbstractSocket::NetworkError:
            number = SocketError::ConnectionReset;
            break;
        default:
            break;
        }
        m_failed = true;
        emit error(number, m_socket->errorString());
    });
}

void QtSocket::connectToHost(const QString& host, const QString& port)
{
    bool ok = false;
    const uint p = port.trimmed().toUInt(&ok);
    // A port text of " 8080 " passes; "0", "70000" or "abc" raise InvalidArgument.
    if (!ok || p == 0 || p > 65535)
        throw Failure(SocketError::InvalidArgument, QStringLiteral("Invalid argument"));
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        throw Failure(SocketError::WrongState,
                      QStringLiteral("Wrong protocol or connection state for the requested "
                                     "transaction or request"));
    // Flags left from an earlier connection are cleared, so state() does not report Error or
    // Closing.
    m_peerClosed = false;
    m_failed = false;
    m_socket->connectToHost(host, static_cast<quint16>(p));
}

int QtSocket::state() const
{
    switch (m_socket->state()) {
    case QAbstractSocket::HostLookupState:
        return SocketState::ResolvingHost;
    case QAbstractSocket::ConnectingState:
        return SocketState::Connecting;
    case QAbstractSocket::ConnectedState:
        // Qt may still report connected after the peer has gone; that case reads as 8, Closing.
        return m_peerClosed ? SocketState::Closing : SocketState::Connected;
    case QAbstractSocket::ClosingState:
        return SocketState::Closing;
    default:
        // Unconnected after a failure reads as 9 until close() or a new connectToHost() clears the
        // flag.
        if (m_failed)
            return SocketState::Error;
        return m_peerClosed ? SocketState::Closing : SocketState::Closed;
    }
}

void QtSocket::send(const QByteArray& bytes)
{
    // Goes through state(), so a socket whose peer has closed (8) refuses sends too.
    if (state() != SocketState::Connected)
        throw Failure(SocketError::WrongState,
                      QStringLiteral("Wrong protocol or connection state for the requested "
                                     "transaction or request"));
    m_socket->write(bytes);
}

QByteArray QtSocket::read(qint64 maxBytes)
{
    return m_socket->read(maxBytes);
}

qint64 QtSocket::bytesToWrite() const
{
    return m_socket->bytesToWrite();
}

void QtSocket::close()
{
    m_closing = true;
    // abort() drops any unsent data at once, unlike a graceful close.
    m_socket->abort();
    m_closing = false;
    m_peerClosed = false;
    m_failed = false;
}

} // namespace halvorn
