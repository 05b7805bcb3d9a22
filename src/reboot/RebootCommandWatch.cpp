/*
 * Decorates another Socket. Every call goes straight to the wrapped socket, and the constructor
 * connects each of its signals to the same signal here, so listeners of the watch see the inner
 * socket's events. send() additionally notes whether the reboot line went out.
 */
#include "RebootCommandWatch.h"

namespace halvorn {
namespace {
// Must match byte for byte what the dialogue sends: "sys reboot" followed by CR LF. Other case,
// spacing or line end does not count.
const QByteArray RebootLine = QByteArrayLiteral("sys reboot\r\n");
}

RebootCommandWatch::RebootCommandWatch(Socket& socket, QObject* parent)
    : Socket(parent), m_socket(socket)
{
    connect(&m_socket, &Socket::dataArrival, this, &Socket::dataArrival);
    connect(&m_socket, &Socket::error, this, &Socket::error);
    connect(&m_socket, &Socket::connected, this, &Socket::connected);
    connect(&m_socket, &Socket::sendComplete, this, &Socket::sendComplete);
    connect(&m_socket, &Socket::peerClosed, this, &Socket::peerClosed);
}

void RebootCommandWatch::connectToHost(const QString& host, const QString& port)
{
    m_socket.connectToHost(host, port);
}

int RebootCommandWatch::state() const
{
    return m_socket.state();
}

void RebootCommandWatch::send(const QByteArray& bytes)
{
    m_socket.send(bytes); // a send the socket refuses raises, and counts for nothing
    // The flag is only ever set, never cleared, for the life of the object.
    if (bytes == RebootLine)
        m_rebootSent = true;
}

QByteArray RebootCommandWatch::read(qint64 maxBytes)
{
    return m_socket.read(maxBytes);
}

qint64 RebootCommandWatch::bytesToWrite() const
{
    return m_socket.bytesToWrite();
}

void RebootCommandWatch::close()
{
    m_socket.close();
}

} // namespace halvorn
