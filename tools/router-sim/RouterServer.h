#pragma once
#include "RouterSimOptions.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTcpServer>
#include <functional>

class QTcpSocket;

namespace halvorn::sim {

// Exit codes of the simulator (documented in its --help), the tools' one scheme: 0 done,
// 1 it did not happen (the printed result says why), 2 bad command line.
namespace ExitCode {
constexpr int Rebooted = 0;
constexpr int ClientLeft = 1;
constexpr int TimedOut = 1;
constexpr int CannotListen = 1;
constexpr int Usage = 2;
} // namespace ExitCode

// Listens for telnet clients and runs a RouterConsole for each. Every line of the
// conversation goes to `print`, prefixed by the connection's number and the seconds since
// it was accepted. finished() is emitted once: when a connection that sent "sys reboot" has
// been closed, when the one connection of --once ends, or when --timeout-ms elapses.
class RouterServer : public QObject
{
    Q_OBJECT
public:
    using Printer = std::function<void(const QString&)>;

    RouterServer(RouterSimOptions options, Printer print, QObject* parent = nullptr);

    // Starts listening and the overall time-out; false (with `error` set) when it cannot.
    bool start(QString* error);
    QHostAddress address() const { return m_server.serverAddress(); }
    quint16 port() const { return m_server.serverPort(); }

    // The telnet negotiation sent on connect with --iac, and where --iac-split cuts it:
    // inside the second command, so that a client sees a lone IAC at the end of a packet.
    static QByteArray negotiation();
    static constexpr int NegotiationSplitAt = 4;
    // Gap between the two packets of --iac-split, in ms; long enough that they do not
    // coalesce on loopback.
    static constexpr int SplitGapMs = 200;
    // What --flood queues per write, in bytes.
    static constexpr int FloodChunkBytes = 64 * 1024;

signals:
    void finished(int exitCode);

private:
    void accept();
    void serve(QTcpSocket* socket, int number);
    void flood(QTcpSocket* socket, const std::function<void(const QString&)>& say);
    void finish(int exitCode, const QString& why);

    RouterSimOptions m_options;
    Printer m_print;
    QTcpServer m_server;
    int m_connections = 0;
    bool m_finished = false;
};

} // namespace halvorn::sim
