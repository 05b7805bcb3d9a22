#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>

class QTcpSocket;

namespace halvorn {

// The TCP client socket the programs talk through. States and error numbers follow the
// socket control the suite was designed around, so that reports read the same everywhere:
//   states: 0 closed, 4 resolving host, 6 connecting, 7 connected, 8 peer closing, 9 error
//   errors: see SocketError below; the description is the socket layer's own text.
namespace SocketState {
constexpr int Closed = 0;
constexpr int ResolvingHost = 4;
constexpr int Connecting = 6;
constexpr int Connected = 7;
constexpr int Closing = 8;
constexpr int Error = 9;
} // namespace SocketState

namespace SocketError {
constexpr int WrongState = 40006;      // operation not allowed in the current connection state
constexpr int InvalidArgument = 40020; // e.g. a port text that is not a port number
constexpr int ConnectionRefused = 10061;
constexpr int TimedOut = 10060;
constexpr int ConnectionReset = 10054;
constexpr int NetworkUnreachable = 10051;
constexpr int HostNotFound = 11001;
constexpr int Other = 10004; // anything else the layer reports
} // namespace SocketError

class Socket : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts connecting and returns at once. A port text that is no port number raises
    // Failure(InvalidArgument); a connection attempt on a socket that is not closed raises
    // Failure(WrongState). Everything else surfaces later as error().
    virtual void connectToHost(const QString& host, const QString& port) = 0;
    virtual int state() const = 0;
    // Queues bytes for sending; raises Failure(WrongState) unless connected.
    virtual void send(const QByteArray& bytes) = 0;
    // Takes at most maxBytes of the data waiting.
    virtual QByteArray read(qint64 maxBytes) = 0;
    // Bytes queued by send() that have not yet left.
    virtual qint64 bytesToWrite() const = 0;
    virtual void close() = 0;

signals:
    void dataArrival(int bytesTotal);
    void error(int number, const QString& description);
    void connected();
    // Every byte queued so far has been written to the connection.
    void sendComplete();
    // The peer closed the connection (state 8); data it sent before may still be read.
    void peerClosed();
};

class QtSocket final : public Socket
{
    Q_OBJECT
public:
    // Most bytes held for reading; past it the rest waits in the kernel (and, once that is
    // full, at the peer), so a peer that floods cannot make the program grow.
    static constexpr qint64 ReadBufferBytes = 64 * 1024;

    explicit QtSocket(QObject* parent = nullptr);
    void connectToHost(const QString& host, const QString& port) override;
    int state() const override;
    void send(const QByteArray& bytes) override;
    QByteArray read(qint64 maxBytes) override;
    qint64 bytesToWrite() const override;
    void close() override;

private:
    QTcpSocket* m_socket;
    bool m_peerClosed = false;
    bool m_failed = false;
    bool m_closing = false;
};

} // namespace halvorn
