#pragma once
#include "platform/Socket.h"

namespace halvorn {

// The router's socket as the dialogue uses it, passed through unchanged, noting whether the
// restart command was handed over on a connected socket. That is what Vorlan's exit status
// tells the scheduler.
class RebootCommandWatch final : public Socket
{
    Q_OBJECT
public:
    explicit RebootCommandWatch(Socket& socket, QObject* parent = nullptr);

    void connectToHost(const QString& host, const QString& port) override;
    int state() const override;
    void send(const QByteArray& bytes) override;
    QByteArray read(qint64 maxBytes) override;
    qint64 bytesToWrite() const override;
    void close() override;

    bool rebootSent() const { return m_rebootSent; }

private:
    Socket& m_socket;
    bool m_rebootSent = false;
};

} // namespace halvorn
