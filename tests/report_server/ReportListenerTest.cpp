#include "report_server/ReportListener.h"
#include "support/Recorders.h"

#include "platform/Clock.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <gmock/gmock.h>

#include <vector>

namespace halvorn {
namespace {

using test::RecordingLog;

const QByteArray A = "2026-12-10 08:00:01#ana#Vorlan#modMain#frmSend#Ligar#Sem resposta#";
const QByteArray B = "2026-12-09 22:15#rui#Vorlanset#modCode#frmMain#Gravar#Disco cheio#";
constexpr int WaitMs = 5000; // bound on every wait; the events come far sooner

// A report port on loopback with short pauses and time-outs, and the reports it hands on.
class ReportPort : public ::testing::Test
{
protected:
    void start(ReportListener::Options options = shortOptions())
    {
        listener = std::make_unique<ReportListener>(options, log, clock);
        QObject::connect(listener.get(), &ReportListener::received,
                         [this](const ReceivedReport& r) { reports.append(r); });
        ASSERT_TRUE(listener->listen(QHostAddress::LocalHost, 0))
            << qPrintable(listener->errorString());
    }
    static ReportListener::Options shortOptions()
    {
        ReportListener::Options o;
        o.pauseMs = 30;
        o.idleTimeoutMs = 300;
        return o;
    }
    std::unique_ptr<QTcpSocket> connectClient()
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, listener->port());
        EXPECT_TRUE(socket->waitForConnected(WaitMs));
        return socket;
    }
    void send(QTcpSocket& socket, const QByteArray& bytes)
    {
        socket.write(bytes);
        ASSERT_TRUE(socket.waitForBytesWritten(WaitMs));
    }
    // Runs the loop until `n` reports have been handed on (or the bound passes).
    bool waitForReports(qsizetype n)
    {
        QSignalSpy spy(listener.get(), &ReportListener::received);
        while (reports.size() < n)
            if (!spy.wait(WaitMs))
                return false;
        return true;
    }
    QByteArrayList raws() const
    {
        QByteArrayList out;
        for (const auto& r : reports)
            out << r.raw;
        return out;
    }

    SystemClock clock;
    RecordingLog log;
    QList<ReceivedReport> reports; // outlives the listener, which hands on its last at the end
    std::unique_ptr<ReportListener> listener;
};

TEST_F(ReportPort, OneMessageToTheCloseWithItsPeerAndArrival)
{
    start();
    const QDateTime before = QDateTime::currentDateTimeUtc();
    auto client = connectClient();
    send(*client, A);
    const quint16 clientPort = client->localPort();
    client->disconnectFromHost();
    ASSERT_TRUE(waitForReports(1));
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0].raw, A);
    EXPECT_TRUE(reports[0].complete);
    EXPECT_EQ(reports[0].peer, QStringLiteral("127.0.0.1:%1").arg(clientPort));
    EXPECT_EQ(reports[0].application, "Vorlan");
    EXPECT_GE(reports[0].receivedAt, before.addMSecs(-1));
    EXPECT_EQ(reports[0].receivedAt.timeSpec(), Qt::UTC);
}

TEST_F(ReportPort, AConnectionHeldOpenHandsItsMessageOnAtThePause)
{
    start();
    auto client = connectClient();
    send(*client, A);
    ASSERT_TRUE(waitForReports(1)); // the connection is still open
    EXPECT_EQ(client->state(), QAbstractSocket::ConnectedState);
    send(*client, B);
    ASSERT_TRUE(waitForReports(2));
    client->disconnectFromHost();
    EXPECT_EQ(raws(), (QByteArrayList{A, B}));
}

TEST_F(ReportPort, SeveralMessagesInOneWriteAreSeveralReports)
{
    start();
    auto client = connectClient();
    send(*client, A + B + A);
    client->disconnectFromHost();
    ASSERT_TRUE(waitForReports(3));
    EXPECT_EQ(raws(), (QByteArrayList{A, B, A}));
}

TEST_F(ReportPort, ASenderThatVanishesMidMessageLeavesAnIncompleteReport)
{
    start();
    auto client = connectClient();
    send(*client, A + B.left(30));
    client->abort();
    ASSERT_TRUE(waitForReports(2));
    EXPECT_EQ(raws(), (QByteArrayList{A, B.left(30)}));
    EXPECT_TRUE(reports[0].complete);
    EXPECT_FALSE(reports[1].complete);
    EXPECT_TRUE(log.contains("cut short")) << log.lines.join('\n').toStdString();
}

TEST_F(ReportPort, ASilentConnectionIsClosedAndWhatItSentKept)
{
    start();
    auto client = connectClient();
    send(*client, B.left(40));
    ASSERT_TRUE(waitForReports(1));
    EXPECT_EQ(reports[0].raw, B.left(40));
    EXPECT_FALSE(reports[0].complete);
    EXPECT_TRUE(log.contains("silent for 0.3 s")) << log.lines.join('\n').toStdString();
    EXPECT_TRUE(client->state() == QAbstractSocket::UnconnectedState ||
                client->waitForDisconnected(WaitMs));
}

TEST_F(ReportPort, AMessageOverTheSizeBoundIsKeptCutAndTheConnectionClosed)
{
    ReportListener::Options options = shortOptions();
    options.maxMessageBytes = 64;
    start(options);
    auto client = connectClient();
    client->write(A + B);
    ASSERT_TRUE(waitForReports(1));
    EXPECT_EQ(reports[0].raw, A.left(64));
    EXPECT_FALSE(reports[0].complete);
    EXPECT_TRUE(log.contains("over 64 bytes"));
}

TEST_F(ReportPort, OverTheConnectionLimitNewSendersWaitAndNothingIsLost)
{
    ReportListener::Options options = shortOptions();
    options.maxConnections = 2;
    options.idleTimeoutMs = 60000;
    start(options);
    auto first = connectClient();
    auto second = connectClient();
    send(*first, A);
    send(*second, A);
    ASSERT_TRUE(waitForReports(2));
    EXPECT_EQ(listener->openConnections(), 2);
    // The third connects (the kernel queues it) and sends; it is not read while two are open.
    auto third = connectClient();
    send(*third, B);
    third->disconnectFromHost();
    EXPECT_TRUE(log.contains("the limit"));
    first->disconnectFromHost();
    ASSERT_TRUE(waitForReports(3));
    EXPECT_EQ(reports.last().raw, B);
}

TEST_F(ReportPort, ABurstOfSendersWhileTheLoopIsBusyWaitsInTheKernelQueue)
{
    start();
    // More senders than a listen queue of 50 holds connect and send before the loop takes
    // in the first: each one is completed by the kernel at once and every report arrives.
    constexpr int Senders = 200;
    std::vector<std::unique_ptr<QTcpSocket>> senders;
    for (int i = 0; i < Senders; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, listener->port());
        ASSERT_TRUE(socket->waitForConnected(WaitMs)) << "sender " << i;
        send(*socket, A);
        socket->disconnectFromHost();
        senders.push_back(std::move(socket));
    }
    ASSERT_TRUE(waitForReports(Senders));
    EXPECT_EQ(raws(), QByteArrayList(Senders, A));
}

TEST_F(ReportPort, NotAcceptingRefusesNewSendersAndListensAgainOnTheSamePort)
{
    start();
    const quint16 port = listener->port();
    // Connected before the port closes, not yet taken in by the loop: taken in, not reset.
    auto early = std::make_unique<QTcpSocket>();
    early->connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(early->waitForConnected(WaitMs));
    send(*early, A);
    listener->setAccepting(false);
    early->disconnectFromHost();
    ASSERT_TRUE(waitForReports(1));
    EXPECT_EQ(reports[0].raw, A);

    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(refused.waitForConnected(WaitMs));
    EXPECT_EQ(refused.error(), QAbstractSocket::ConnectionRefusedError);
    EXPECT_TRUE(log.contains("refused"));

    listener->setAccepting(true);
    EXPECT_EQ(listener->port(), port);
    auto later = connectClient();
    send(*later, B);
    later->disconnectFromHost();
    ASSERT_TRUE(waitForReports(2));
    EXPECT_EQ(reports[1].raw, B);
}

TEST_F(ReportPort, StoppingHandsOnWhatEveryOpenConnectionHad)
{
    ReportListener::Options options = shortOptions();
    options.pauseMs = 60000; // nothing ends by a pause here
    start(options);
    auto whole = connectClient();
    auto cut = connectClient();
    send(*whole, A);
    send(*cut, B.left(20));
    // Neither connection has been taken in by the loop yet: the stop takes them in and reads
    // what the kernel holds for them.
    listener->stop();
    QStringList got;
    for (const auto& r : reports)
        got << QStringLiteral("%1 %2").arg(QString::fromLatin1(r.raw)).arg(r.complete);
    EXPECT_THAT(got, ::testing::UnorderedElementsAre(QString::fromLatin1(A) + " 1",
                                                     QString::fromLatin1(B.left(20)) + " 0"));
    EXPECT_EQ(listener->openConnections(), 0);
}

} // namespace
} // namespace halvorn
