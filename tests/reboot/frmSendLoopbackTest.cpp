// The dialogue over the real socket adapter, against a peer on loopback; only the timers
// are fake, so nothing waits for the 5-second silences.
#include "reboot/frmSend.h"
#include "support/FakeTime.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"

#include "platform/EventPump.h"
#include "platform/Socket.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <gmock/gmock.h>

namespace halvorn {
namespace {

using namespace test;

class frmSendLoopback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&form, &frmSend::unloaded, [this] { ++unloads; });
        form.Load();
    }
    // Connects the window's socket and returns the router's end of the connection.
    QTcpSocket* connectRouter()
    {
        QSignalSpy connected(&socket, &Socket::connected);
        socket.connectToHost(QStringLiteral("127.0.0.1"), QString::number(server.serverPort()));
        if (!connected.wait(10000))
            return nullptr;
        if (!server.hasPendingConnections() && !server.waitForNewConnection(10000))
            return nullptr;
        return server.nextPendingConnection();
    }
    // The router says something; returns once the window has taken it in.
    bool routerSays(QTcpSocket* router, const QByteArray& text)
    {
        QSignalSpy arrived(&socket, &Socket::dataArrival);
        router->write(text);
        return arrived.wait(10000);
    }
    // What the router has received so far, waiting for at least `size` bytes.
    static QByteArray routerReads(QTcpSocket* router, qsizetype size)
    {
        QByteArray got = router->readAll();
        while (got.size() < size) {
            QSignalSpy ready(router, &QTcpSocket::readyRead);
            if (!ready.wait(10000))
                break;
            got += router->readAll();
        }
        return got;
    }

    QTcpServer server;
    FakeTime time;
    QtSocket socket;
    FakeTimer* quiet = time.createTimer(&socket);
    FakeTimer* overall = time.createTimer(&socket);
    QtEventPump pump;
    RecordingReportService reports;
    RecordingLog log;
    frmSend form{{socket, *quiet, *overall, pump, reports, log}, QStringLiteral("pw")};
    int unloads = 0;
};

TEST_F(frmSendLoopback, LogsInAndSendsTheRebootCommand)
{
    QTcpSocket* router = connectRouter();
    ASSERT_NE(router, nullptr);
    ASSERT_TRUE(routerSays(router, "Account:"));
    time.advance(5000);
    EXPECT_EQ(routerReads(router, 7), QByteArray("admin\r\n"));
    ASSERT_TRUE(routerSays(router, "Password:"));
    time.advance(5000);
    EXPECT_EQ(routerReads(router, 4), QByteArray("pw\r\n"));
    ASSERT_TRUE(routerSays(router, "> "));
    time.advance(5000);
    EXPECT_EQ(routerReads(router, 12), QByteArray("sys reboot\r\n"));
    ASSERT_TRUE(routerSays(router, "sys reboot\r\n"));

    QSignalSpy closed(router, &QTcpSocket::disconnected);
    time.advance(5000);
    EXPECT_EQ(unloads, 1);
    EXPECT_TRUE(closed.count() > 0 || closed.wait(10000)); // the window closed the connection
    EXPECT_TRUE(reports.reports.isEmpty());
}

TEST_F(frmSendLoopback, RouterThatClosedEndsTheDialogueWithoutReport)
{
    QTcpSocket* router = connectRouter();
    ASSERT_NE(router, nullptr);
    ASSERT_TRUE(routerSays(router, "Password:"));
    QSignalSpy peerClosed(&socket, &Socket::peerClosed);
    router->disconnectFromHost();
    ASSERT_TRUE(peerClosed.count() > 0 || peerClosed.wait(10000));

    time.advance(5000); // the answer finds the connection closed: 40006

    EXPECT_EQ(unloads, 1);
    EXPECT_TRUE(reports.reports.isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("40006")));
}

TEST_F(frmSendLoopback, RefusedConnectionIsReported)
{
    const quint16 port = server.serverPort();
    server.close(); // nothing listens there any more
    QSignalSpy failed(&socket, &Socket::error);
    socket.connectToHost(QStringLiteral("127.0.0.1"), QString::number(port));
    ASSERT_TRUE(failed.wait(10000));
    EXPECT_EQ(unloads, 1);
    ASSERT_EQ(reports.reports.size(), 1);
    EXPECT_THAT(reports.reports[0].description.toStdString(),
                ::testing::StartsWith("Error Number = 10061 | Description = "));
}

} // namespace
} // namespace halvorn
