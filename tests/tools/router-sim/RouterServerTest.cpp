/*
 * Tests RouterServer in this process on a port the OS picks, then the built router-sim program as
 * a child process. The fixture starts the server, collects every printed line and spies on the
 * finished signal, whose first argument is the exit code. Clients wait on socket signals through
 * QSignalSpy, whose event loop also lets the in-process server accept, read and answer. The
 * program tests read the listening port from the first line of standard output and check exit
 * codes for reboot, bad usage and a busy port.
 */
#include "RouterServer.h"
#include "support/QtPrinters.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <gmock/gmock.h>

using halvorn::sim::RouterServer;
using halvorn::sim::RouterSimOptions;
namespace ExitCode = halvorn::sim::ExitCode;

namespace {

// The simulator in this process on a loopback port the OS picks, and clients that wait on
// socket signals (which also lets the server's events run).
class RouterServerTest : public ::testing::Test
{
protected:
    // Whatever options are passed, the port is forced to 0 and the password to "secret", the one
    // logIn below types.
    RouterServer& start(RouterSimOptions options = {})
    {
        options.port = 0;
        options.console.password = "secret";
        m_server = std::make_unique<RouterServer>(options,
                                                  [this](const QString& line) { printed << line; });
        QString error;
        EXPECT_TRUE(m_server->start(&error)) << error.toStdString();
        finished = std::make_unique<QSignalSpy>(m_server.get(), &RouterServer::finished);
        return *m_server;
    }

    // The QSignalSpy wait spins the event loop, so the in-process server can accept while the
    // client connects.
    std::unique_ptr<QTcpSocket> connectClient()
    {
        auto socket = std::make_unique<QTcpSocket>();
        QSignalSpy connected(socket.get(), &QTcpSocket::connected);
        socket->connectToHost(QHostAddress::LocalHost, m_server->port());
        EXPECT_TRUE(connected.wait(5000));
        return socket;
    }

    // Everything that arrives until `ending` ends it (or 5 s pass).
    static QByteArray readUntil(QTcpSocket& socket, const QByteArray& ending)
    {
        QByteArray got;
        QSignalSpy ready(&socket, &QTcpSocket::readyRead);
        const QDeadlineTimer deadline(5000);
        // Reads only when readyRead fires or before waiting; on a 5 s deadline it returns what it
        // has, so callers compare the result with the ending.
        while (!got.endsWith(ending)) {
            got += socket.readAll();
            if (got.endsWith(ending) || deadline.hasExpired() ||
                !ready.wait(static_cast<int>(deadline.remainingTime())))
                break;
        }
        return got;
    }

    static bool waitForClose(QTcpSocket& socket)
    {
        // An already closed socket will not emit disconnected again, so waiting for it would only
        // time out.
        if (socket.state() == QAbstractSocket::UnconnectedState)
            return true;
        QSignalSpy closed(&socket, &QTcpSocket::disconnected);
        return closed.wait(5000);
    }

    int exitCode()
    {
        // -1 when the server has not finished within 5 s; otherwise the first argument of the
        // first emission.
        if (finished->isEmpty() && !finished->wait(5000))
            return -1;
        return finished->first().first().toInt();
    }

    static void logIn(QTcpSocket& socket)
    {
        ASSERT_TRUE(readUntil(socket, "Account:").endsWith("Account:"));
        socket.write("admin\r\n");
        ASSERT_TRUE(readUntil(socket, "Password: ").endsWith("Password: "));
        socket.write("secret\r\n");
        ASSERT_TRUE(readUntil(socket, "DrayTek> ").endsWith("DrayTek> "));
    }

    QStringList printed;
    std::unique_ptr<QSignalSpy> finished;

private:
    std::unique_ptr<RouterServer> m_server;
};

TEST_F(RouterServerTest, RebootEchoesClosesAndFinishesWithSuccess)
{
    RouterSimOptions options;
    // After echoing "sys reboot" the server closes the connection 50 ms later.
    options.closeDelayMs = 50;
    start(options);
    auto client = connectClient();
    logIn(*client);
    client->write("sys reboot\r\n");
    EXPECT_EQ(readUntil(*client, "sys reboot\r\n"), "sys reboot\r\n");
    EXPECT_TRUE(waitForClose(*client));
    EXPECT_EQ(exitCode(), ExitCode::Rebooted);
    // The first printed line names the listening address; the transcript must show the command and
    // the close but never the password.
    EXPECT_THAT(printed.first().toStdString(), ::testing::StartsWith("listening 127.0.0.1:"));
    EXPECT_THAT(printed.join(QLatin1Char('\n')).toStdString(),
                ::testing::AllOf(::testing::HasSubstr("client: sys reboot"),
                                 ::testing::HasSubstr("connection closed by the router"),
                                 ::testing::Not(::testing::HasSubstr("secret"))));
}

TEST_F(RouterServerTest, OnceEndsWhenTheClientLeaves)
{
    RouterSimOptions options;
    options.once = true;
    start(options);
    auto client = connectClient();
    logIn(*client);
    client->disconnectFromHost();
    // With `once`, a client leaving after login ends the server with ClientLeft.
    EXPECT_EQ(exitCode(), ExitCode::ClientLeft);
}

TEST_F(RouterServerTest, WithoutOnceServesTheNextClient)
{
    start();
    {
        auto first = connectClient();
        logIn(*first);
        first->disconnectFromHost();
        EXPECT_TRUE(waitForClose(*first));
    }
    auto second = connectClient();
    logIn(*second);
    // Without `once`, the first client leaving does not end the server; only the second client's
    // reboot finishes it, once.
    EXPECT_TRUE(finished->isEmpty()); // the first leaving ended nothing
    second->write("sys reboot\r\n");
    EXPECT_TRUE(waitForClose(*second));
    EXPECT_EQ(exitCode(), ExitCode::Rebooted);
    EXPECT_EQ(finished->size(), 1);
}

TEST_F(RouterServerTest, TimeOutWithoutReboot)
{
    RouterSimOptions options;
    options.timeoutMs = 20;
    start(options);
    auto client = connectClient();
    // A connected client that never logs in still ends the run with TimedOut after 20 ms.
    EXPECT_EQ(exitCode(), ExitCode::TimedOut);
    EXPECT_TRUE(printed.last().contains(QStringLiteral("timed out after 20 ms")));
}

TEST_F(RouterServerTest, TelnetNegotiationComesBeforeTheGreeting)
{
    // Both rounds call start(), which replaces the server and its finished spy; sent whole or in
    // pieces, the client reads the same negotiation bytes before the greeting.
    for (const bool split : {false, true}) {
        RouterSimOptions options;
        options.iac = true;
        options.iacSplit = split;
        options.console.greeting = "Hello\r\n";
        start(options);
        auto client = connectClient();
        EXPECT_EQ(readUntil(*client, "Account:"), RouterServer::negotiation() + "Hello\r\nAccount:")
            << (split ? "split" : "whole");
    }
}

TEST_F(RouterServerTest, ExitFromTheConsoleClosesTheConnection)
{
    start();
    auto client = connectClient();
    logIn(*client);
    client->write("exit\r\n");
    EXPECT_TRUE(waitForClose(*client));
    // "exit" closes this connection but does not finish the server.
    EXPECT_TRUE(finished->isEmpty());
}

TEST_F(RouterServerTest, BusyPortIsReported)
{
    QTcpServer occupier;
    ASSERT_TRUE(occupier.listen(QHostAddress::LocalHost));
    RouterSimOptions options;
    options.port = occupier.serverPort();
    // Built directly rather than through start(), because start() would replace the port with 0.
    RouterServer server(options, [](const QString&) {});
    QString error;
    EXPECT_FALSE(server.start(&error));
    // The error names the address and port that could not be taken.
    EXPECT_THAT(error.toStdString(),
                ::testing::HasSubstr(
                    QStringLiteral("127.0.0.1:%1").arg(occupier.serverPort()).toStdString()));
}

// The program itself, as the demo and the end-to-end tests start it.
class RouterSimProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString bin = qEnvironmentVariable("HALVORN_BIN_DIR");
        if (bin.isEmpty())
            GTEST_SKIP() << "HALVORN_BIN_DIR is not set";
        m_program = bin + QStringLiteral("/router-sim");
    }
    QString m_program;
};

TEST_F(RouterSimProgram, PrintsItsPortFirstAndSucceedsOnReboot)
{
    QProcess sim;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The simulator takes its password from ROUTER_SIM_PASSWORD, which keeps it off the command
    // line.
    env.insert(QStringLiteral("ROUTER_SIM_PASSWORD"), QStringLiteral("pw-in-env"));
    sim.setProcessEnvironment(env);
    sim.start(m_program, {"--port", "0", "--once", "--timeout-ms", "60000"});
    ASSERT_TRUE(sim.waitForStarted());
    // The port line comes first, so the test waits until one whole line can be read.
    while (!sim.canReadLine())
        ASSERT_TRUE(sim.waitForReadyRead(10000));
    const QString first = QString::fromUtf8(sim.readLine()).trimmed();
    ASSERT_TRUE(first.startsWith(QStringLiteral("listening 127.0.0.1:"))) << first.toStdString();
    // The port is the text after the last ':'.
    const quint16 port = first.section(QLatin1Char(':'), -1).toUShort();
    ASSERT_NE(port, 0);

    // The simulator runs in another process: blocking waits on this socket are fine.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(client.waitForConnected(5000));
    // All three lines in one write; the router answers each in order.
    client.write("admin\r\npw-in-env\r\nsys reboot\r\n");
    QByteArray received;
    // Reads until 5 s pass with no data or the router closes the connection, then takes anything
    // still buffered.
    while (client.waitForReadyRead(5000))
        received += client.readAll();
    received += client.readAll();
    EXPECT_TRUE(received.endsWith("DrayTek> sys reboot\r\n")) << received.toStdString();

    ASSERT_TRUE(sim.waitForFinished(10000));
    EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.exitCode(), ExitCode::Rebooted);
    const QByteArray transcript = sim.readAllStandardOutput();
    // The transcript on standard output marks the accepted login but never shows the password.
    EXPECT_THAT(transcript.toStdString(),
                ::testing::AllOf(::testing::HasSubstr("******** (login accepted)"),
                                 ::testing::Not(::testing::HasSubstr("pw-in-env"))));
}

TEST_F(RouterSimProgram, ExitCodesForUsageAndListenFailures)
{
    QTcpServer occupier;
    ASSERT_TRUE(occupier.listen(QHostAddress::LocalHost));
    const struct
    {
        const char* name;
        QStringList args;
        int exitCode;
    } cases[] = {
        {"bad option", {"--port", "x"}, ExitCode::Usage},
        {"busy port", {"--port", QString::number(occupier.serverPort())}, ExitCode::CannotListen},
        {"help", {"--help"}, 0},
    };
    // Each case runs a separate process that must end on its own within 10 s; --help exits with 0.
    for (const auto& c : cases) {
        QProcess sim;
        sim.start(m_program, c.args);
        ASSERT_TRUE(sim.waitForFinished(10000)) << c.name;
        EXPECT_EQ(sim.exitCode(), c.exitCode) << c.name;
    }
}

} // namespace
