#pragma once
#include "platform/Failure.h"
#include "platform/Socket.h"

#include <QByteArray>
#include <QList>
#include <functional>
#include <optional>

namespace halvorn::test {

// A socket whose peer is the test: it records what was sent and lets the test deliver
// data, connect, close or fail it at chosen moments.
class FakeSocket final : public Socket
{
    Q_OBJECT
public:
    using Socket::Socket;

    void connectToHost(const QString& host, const QString& port) override
    {
        if (failConnect)
            throw *failConnect;
        host_ = host;
        port_ = port;
        ++connectCalls;
        state_ = SocketState::Connecting;
    }
    int state() const override { return state_; }
    void send(const QByteArray& bytes) override
    {
        if (state_ != SocketState::Connected)
            throw Failure(SocketError::WrongState, QStringLiteral("Wrong connection state"));
        sent.append(bytes);
        if (onSend)
            onSend(bytes);
    }
    QByteArray read(qint64 maxBytes) override
    {
        const QByteArray out = incoming.left(maxBytes);
        incoming.remove(0, out.size());
        return out;
    }
    qint64 bytesToWrite() const override { return 0; }
    void close() override
    {
        ++closeCalls;
        state_ = SocketState::Closed;
    }

    // --- the test's side ---
    void acceptConnection()
    {
        state_ = SocketState::Connected;
        emit connected();
    }
    void deliver(const QByteArray& bytes)
    {
        incoming.append(bytes);
        emit dataArrival(static_cast<int>(incoming.size()));
    }
    void peerCloses()
    {
        state_ = SocketState::Closing;
        emit peerClosed();
    }
    void fail(int number, const QString& description)
    {
        state_ = SocketState::Error;
        emit error(number, description);
    }
    // Everything sent, as one byte string.
    QByteArray sentBytes() const { return sent.join(); }

    QString host_;
    QString port_;
    int state_ = SocketState::Closed;
    int connectCalls = 0;
    int closeCalls = 0;
    QList<QByteArray> sent;
    QByteArray incoming;
    std::optional<Failure> failConnect;
    std::function<void(const QByteArray&)> onSend; // runs as each send is taken
};

} // namespace halvorn::test
