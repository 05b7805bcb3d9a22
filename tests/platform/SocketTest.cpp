/*
 * Exercises QtSocket, the Qt implementation of Socket, against a QTcpServer on loopback, whose
 * accepted QTcpSocket plays the peer that writes and reads raw bytes. Each step waits on a
 * QSignalSpy for one of the Socket signals (connected, sendComplete, dataArrival, peerClosed,
 * error), bounded at 5 s. The tests cover a whole exchange ending in the peer's close, a bound on
 * how much one arrival reports under a flood of data, a refused connection, and the argument and
 * state checks that throw Failure.
 */
#include "platform/Socket.h"
#include "platform/Failure.h"
#include "support/QtPrinters.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace halvorn;

namespace {

TEST(QtSocket, ConnectsSendsReceivesAndReportsCompletion)
{
    QTcpServer server;
    // Port 0 lets the system choose a free port, read back with serverPort().
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QtSocket socket;
    QSignalSpy connected(&socket, &Socket::connected);
    socket.connectToHost(QStringLiteral("127.0.0.1"), QString::number(server.serverPort()));
    ASSERT_TRUE(connected.wait(5000));
    EXPECT_EQ(socket.state(), SocketState::Connected);
    // The connection may already be queued by the time connected fires, so the test waits for one
    // only when none is pending.
    ASSERT_TRUE(server.hasPendingConnections() || server.waitForNewConnection(5000));
    QTcpSocket* peer = server.nextPendingConnection();

    QSignalSpy complete(&socket, &Socket::sendComplete);
    socket.send("admin\r\n");
    ASSERT_TRUE(complete.wait(5000));
    EXPECT_EQ(socket.bytesToWrite(), 0);
    // TCP may hand over "admin\r\n" in pieces, so the loop waits until all 7 bytes are there.
    while (peer->bytesAvailable() < 7)
        ASSERT_TRUE(peer->waitForReadyRead(5000));
    EXPECT_EQ(peer->readAll(), QByteArray("admin\r\n"));

    QSignalSpy arrival(&socket, &Socket::dataArrival);
    peer->write("Password: ");
    ASSERT_TRUE(arrival.wait(5000));
    // read(100) asks for up to 100 bytes; the 10-byte prompt comes back whole.
    EXPECT_EQ(socket.read(100), QByteArray("Password: "));

    // The peer closing is no error: the state says so, and a send then fails with 40006.
    QSignalSpy errors(&socket, &Socket::error);
    QSignalSpy closed(&socket, &Socket::peerClosed);
    peer->disconnectFromHost();
    ASSERT_TRUE(closed.wait(5000));
    EXPECT_EQ(socket.state(), SocketState::Closing);
    EXPECT_EQ(errors.count(), 0);
    try {
        socket.send("sys reboot\r\n");
        FAIL() << "send on a closed connection must fail";
    } catch (const Failure& f) {
        EXPECT_EQ(f.number, SocketError::WrongState);
    }
}

// A peer that sends far more than is read at once: no arrival holds more than the read
// buffer's bound, and nothing is lost on the way.
TEST(QtSocket, ReadBufferIsBounded)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QtSocket socket;
    QSignalSpy connected(&socket, &Socket::connected);
    socket.connectToHost(QStringLiteral("127.0.0.1"), QString::number(server.serverPort()));
    ASSERT_TRUE(connected.wait(5000));
    ASSERT_TRUE(server.hasPendingConnections() || server.waitForNewConnection(5000));
    QTcpSocket* peer = server.nextPendingConnection();

    const qint64 total = 1024 * 1024;
    // 1 MiB in total, far more than the read buffer's bound, so the data must arrive over many
    // dataArrival signals.
    peer->write(QByteArray(total, 'x'));
    // Hand everything the kernel takes to it before the client reads a byte.
    while (peer->bytesToWrite() > 0 && peer->waitForBytesWritten(1000)) {
    }

    qint64 received = 0;
    qint64 largest = 0;
    // The handler reads exactly the count each arrival reports, so `largest` records the biggest
    // single arrival and `received` the sum. It is connected before the spy, so the data is read
    // before the wait below returns.
    QObject::connect(&socket, &Socket::dataArrival, [&](int bytesTotal) {
        largest = std::max<qint64>(largest, bytesTotal);
        received += socket.read(bytesTotal).size();
    });
    QSignalSpy arrivals(&socket, &Socket::dataArrival);
    while (received < total) {
        // The peer's own writes progress only when its socket gets event-loop time or is flushed,
        // so whatever it still holds is pushed out before each wait.
        if (peer->bytesToWrite() > 0)
            peer->flush();
        // On timeout the message shows how many bytes had arrived so far.
        ASSERT_TRUE(arrivals.wait(5000)) << received;
    }
    EXPECT_EQ(received, total);
    EXPECT_LE(largest, QtSocket::ReadBufferBytes);
}

TEST(QtSocket, RefusedConnectionIsAnErrorEvent)
{
    QTcpServer probe; // take a free port, then close it so nothing listens there
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();

    QtSocket socket;
    QSignalSpy errors(&socket, &Socket::error);
    socket.connectToHost(QStringLiteral("127.0.0.1"), QString::number(port));
    ASSERT_TRUE(errors.wait(5000));
    // The error signal carries the number first and a description text second.
    EXPECT_EQ(errors.at(0).at(0).toInt(), SocketError::ConnectionRefused);
    EXPECT_FALSE(errors.at(0).at(1).toString().isEmpty());
    EXPECT_EQ(socket.state(), SocketState::Error);
}

TEST(QtSocket, RejectsAPortThatIsNoNumberAndAConnectWhileBusy)
{
    QtSocket socket;
    struct Case
    {
        const char* name;
        QString port;
    };
    // Each port is rejected before any connection attempt: "telnet" is not a number, and 0 and
    // 70000 lie outside 1 to 65535. The same socket is reused, since none of them changes its
    // state.
    for (const Case& c :
         {Case{"letters", QStringLiteral("telnet")}, Case{"zero", QStringLiteral("0")},
          Case{"too_big", QStringLiteral("70000")}}) {
        SCOPED_TRACE(c.name);
        try {
            socket.connectToHost(QStringLiteral("127.0.0.1"), c.port);
            ADD_FAILURE() << "accepted port " << c.port.toStdString();
        } catch (const Failure& f) {
            EXPECT_EQ(f.number, SocketError::InvalidArgument);
        }
    }
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    socket.connectToHost(QStringLiteral("127.0.0.1"), QString::number(server.serverPort()));
    // The first connect is still in progress, so a second connect on the same socket throws.
    EXPECT_THROW(
        socket.connectToHost(QStringLiteral("127.0.0.1"), QString::number(server.serverPort())),
        Failure);
    // close() brings the socket back to Closed from the connecting or connected state.
    socket.close();
    EXPECT_EQ(socket.state(), SocketState::Closed);
}

} // namespace
