/*
 * Runs the simulator's TCP side. start() listens and arms the overall time-out, accept() hands
 * each new client to serve(), and serve() builds one RouterConsole per connection and feeds it the
 * socket's bytes, or calls flood() instead. The lambdas of each connection share a heap-allocated
 * Session, so its console and the record of who closed the link live as long as the socket's
 * connections do. Phase changes of the console decide when the router closes the socket. The
 * disconnected handlers call finish(), which runs at most once and emits finished().
 */
#include "RouterServer.h"

#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace halvorn::sim {

namespace {

QString endpoint(const QHostAddress& address, quint16 port)
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                             : address.toString();
    return host + QLatin1Char(':') + QString::number(port);
}

} // namespace

RouterServer::RouterServer(RouterSimOptions options, Printer print, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_print(std::move(print))
{
    connect(&m_server, &QTcpServer::newConnection, this, &RouterServer::accept);
}

QByteArray RouterServer::negotiation()
{
    // IAC WILL ECHO, IAC WILL SUPPRESS-GO-AHEAD, IAC DO TERMINAL-TYPE, IAC DO NAWS: what a
    // console typically opens with to put the client into character mode.
    return QByteArray("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x18\xFF\xFD\x1F", 12);
}

bool RouterServer::start(QString* error)
{
    if (!m_server.listen(m_options.listen, m_options.port)) {
        if (error)
            *error = QStringLiteral("cannot listen on %1: %2")
                         .arg(endpoint(m_options.listen, m_options.port), m_server.errorString());
        return false;
    }
    // Prints the bound address and port rather than the options, so with --port 0 the line shows
    // the port the system chose.
    m_print(QStringLiteral("listening ") +
            endpoint(m_server.serverAddress(), m_server.serverPort()));
    if (m_options.timeoutMs > 0) {
        // If a reboot already ended the run, finish() ignores this late call.
        QTimer::singleShot(m_options.timeoutMs, this, [this] {
            finish(ExitCode::TimedOut,
                   QStringLiteral("timed out after %1 ms without \"sys reboot\"")
                       .arg(m_options.timeoutMs));
        });
    }
    return true;
}

void RouterServer::accept()
{
    // Drains every pending connection in one signal. Once the run is over, or --once has used its
    // one connection, further clients are aborted at once instead of being served.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        if (m_finished || (m_options.once && m_connections > 0)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        serve(socket, ++m_connections);
        // With --once the listener stops accepting after the first client, and connections already
        // queued are turned away by the check above.
        if (m_options.once)
            m_server.pauseAccepting();
    }
}

void RouterServer::serve(QTcpSocket* socket, int number)
{
    struct Session
    {
        std::unique_ptr<RouterConsole> console;
        bool closedByRouter = false;
    };
    // The socket's handlers capture the session, so its console and closedByRouter stay alive as
    // long as those connections exist.
    auto session = std::make_shared<Session>();
    // Kept apart from the session: the console's sink holds it, and the session holds the
    // console, so holding the session here would keep both alive for ever.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    const auto say = [this, number, clock](const QString& text) {
        m_print(QStringLiteral("[%1] +%2s %3")
                    .arg(number)
                    .arg(static_cast<double>(clock->elapsed()) / 1000.0, 0, 'f', 3)
                    .arg(text));
    };
    session->console = std::make_unique<RouterConsole>(
        m_options.console, [say](RouterConsole::From from, const QString& text) {
            say((from == RouterConsole::From::Router ? QStringLiteral("router: ")
                                                     : QStringLiteral("client: ")) +
                text);
        });

    // Disables Nagle's algorithm so short prompts and echoes leave at once instead of waiting to
    // be merged.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    say(QStringLiteral("connected from ") + endpoint(socket->peerAddress(), socket->peerPort()));
    if (m_options.flood) {
        flood(socket, say);
        return;
    }

    // Skips empty answers and writes after the peer has gone, such as the delayed second packet of
    // --iac-split.
    const auto writeIfOpen = [socket](const QByteArray& bytes) {
        if (!bytes.isEmpty() && socket->state() == QAbstractSocket::ConnectedState)
            socket->write(bytes);
    };
    const auto greet = [session, writeIfOpen] { writeIfOpen(session->console->open()); };
    if (m_options.iac) {
        const QByteArray options = negotiation();
        say(QStringLiteral("router: (telnet options%1) %2")
                .arg(m_options.iacSplit ? QStringLiteral(", in two packets") : QString(),
                     RouterConsole::printable(options)));
        // The first packet ends with the lone IAC of the second command, and flush pushes it out
        // now. The rest follows SplitGapMs later, together with the greeting. The timer uses the
        // socket as context, so it is dropped if the socket is deleted first.
        if (m_options.iacSplit) {
            writeIfOpen(options.left(NegotiationSplitAt));
            socket->flush();
            QTimer::singleShot(SplitGapMs, socket, [options, writeIfOpen, greet] {
                writeIfOpen(options.mid(NegotiationSplitAt));
                greet();
            });
        } else {
            writeIfOpen(options);
            greet();
        }
    } else {
        greet();
    }

    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, session, say, writeIfOpen] {
        // Comparing the phase before and after each read makes the close actions run once, on the
        // transition, and not on every later read.
        const RouterConsole::Phase before = session->console->phase();
        writeIfOpen(session->console->receive(socket->readAll()));
        const RouterConsole::Phase now = session->console->phase();
        if (now == before)
            return;
        if (now == RouterConsole::Phase::Rebooting) {
            say(QStringLiteral("restarting: the connection closes in %1 ms")
                    .arg(m_options.closeDelayMs));
            QTimer::singleShot(m_options.closeDelayMs, socket, [socket, session] {
                // Set before disconnecting so that the disconnected handler reports the router as
                // the side that closed.
                session->closedByRouter = true;
                socket->disconnectFromHost();
            });
        } else if (now == RouterConsole::Phase::Closed) {
            session->closedByRouter = true;
            socket->disconnectFromHost();
        }
    });
    // Uses deleteLater because the socket is still emitting this signal. Without --once, a client
    // that leaves without a reboot keeps the server running.
    connect(socket, &QTcpSocket::disconnected, this, [this, socket, session, say] {
        say(session->closedByRouter ? QStringLiteral("connection closed by the router")
                                    : QStringLiteral("connection closed by the client"));
        socket->deleteLater();
        if (session->console->rebootReceived())
            finish(ExitCode::Rebooted, QStringLiteral("\"sys reboot\" received"));
        else if (m_options.once)
            finish(ExitCode::ClientLeft, QStringLiteral("the client left without \"sys reboot\""));
    });
}

void RouterServer::flood(QTcpSocket* socket, const std::function<void(const QString&)>& say)
{
    // No marker the client looks for: it never answers, only keeps receiving.
    QByteArray line(78, 'x');
    line += "\r\n";
    // Each line is 80 bytes, so a chunk holds 65536 / 80 = 819 lines, which is 65520 bytes.
    const QByteArray chunk = line.repeated(FloodChunkBytes / line.size());
    auto sent = std::make_shared<qint64>(0);
    // Writes while fewer than two chunks wait. From empty it queues 65520, then 131040 bytes, and
    // stops, and each bytesWritten tops it up again. sent counts bytes handed to write, not bytes
    // the client received.
    const auto topUp = [socket, chunk, sent] {
        // Only a chunk or two queued at a time: the simulator stays small however long
        // the flood lasts.
        while (socket->state() == QAbstractSocket::ConnectedState &&
               socket->bytesToWrite() < 2 * chunk.size()) {
            socket->write(chunk);
            *sent += chunk.size();
        }
    };
    say(QStringLiteral("router: (flooding)"));
    connect(socket, &QTcpSocket::bytesWritten, socket, topUp);
    // Input is read and dropped so the client's bytes do not pile up in the socket.
    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket, sent, say] {
        say(QStringLiteral("connection closed by the client after %1 bytes of flood").arg(*sent));
        socket->deleteLater();
        if (m_options.once)
            finish(ExitCode::ClientLeft, QStringLiteral("the client left without \"sys reboot\""));
    });
    topUp();
}

void RouterServer::finish(int exitCode, const QString& why)
{
    // The time-out, a reboot and the end of a --once client can all end the run. Only the first of
    // them prints a result and emits finished(), and closing the listener stops new connections.
    if (m_finished)
        return;
    m_finished = true;
    m_server.close();
    m_print(QStringLiteral("result: ") + why);
    emit finished(exitCode);
}

} // namespace halvorn::sim
