/*
 * Drives the send window through fake time, a recording message box and three kinds of socket: the
 * scripted FakeSocket, HeldSocket, whose peer takes bytes only on command, and the real QtSocket
 * over loopback. Each step is read back as a Shown value and compared with four named states. The
 * tests pin down which labels and buttons the window shows, when blOK is set, and in which order
 * its boxes come. They also cover when its timers start and give up, and when the window may be
 * closed or the connection ends.
 */
#include "service/transmission/frmEnviar.h"
#include "platform/Socket.h"
#include "platform/TextCodec.h"
#include "support/FakeSocket.h"
#include "support/FakeTime.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"

#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace halvorn {
namespace {

using test::FakeSocket;
using test::FakeTime;
using test::RecordingMessageBox;

// These are the box title and texts the window must show; the assertions compare them exactly.
const QString BoxTitle = QStringLiteral("Relatório de Erros");
const QString SentText =
    QStringLiteral("O Relatório de Erros foi enviado com sucesso! Obrigado pela sua colaboração.");
const QString FailedText = QStringLiteral(
    "Não foi possível ligar ao servidor, tente novamente. Desde já agradecemos sua colaboração.");
// Only the fake sockets get this host, so it is compared and never resolved.
const ReportServerEndpoint Server{QStringLiteral("sink.example.invalid"), QStringLiteral("2003")};

// What the window shows, as the state table names it.
struct Shown
{
    bool label1Visible;
    QString label2;
    bool reenviarVisible;
    bool fecharEnabled;
    bool blOK;
    // The defaulted comparison lets EXPECT_EQ compare whole states, with PrintTo below giving the
    // failure text.
    bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& s, std::ostream* os)
{
    *os << "{Label1 " << (s.label1Visible ? "visible" : "hidden") << ", Label2 \""
        << s.label2.toStdString() << "\", Reenviar " << (s.reenviarVisible ? "visible" : "hidden")
        << ", Fechar " << (s.fecharEnabled ? "enabled" : "disabled") << ", blOK " << s.blOK << "}";
}

Shown shown(const frmEnviar& w)
{
    // isHidden and isEnabled read each widget's own flags. This lets the state be read before the
    // window is shown, when isVisible would be false for every child.
    return {!w.Label1->isHidden(), w.Label2->text(), !w.Command2->isHidden(),
            w.Command1->isEnabled(), w.blOK};
}

// These are the four states of the table. Waiting comes before any attempt. Connecting has the
// same text plus " ...". Sent has Fechar enabled and blOK set. Failed shows Reenviar.
const Shown Waiting{true, "Aguarde mais alguns momentos", false, false, false};
const Shown Connecting{true, "Aguarde mais alguns momentos ...", false, false, false};
const Shown Sent{false, "Relatório enviado com sucesso.", false, true, true};
const Shown Failed{false, "O Relatório não foi enviado. Tente novamente.", true, true, false};

// The window over fake time, a recording message box and the given socket.
struct Window
{
    // time and box are declared before the timers and the window, so they exist when the
    // constructor hands them over. Both timers run on the same fake clock.
    explicit Window(Socket* socket, ReportServerEndpoint server = Server)
        : startTimer(time.createTimer()), waitTimer(time.createTimer()),
          window(new frmEnviar(socket, startTimer, waitTimer, time, box, std::move(server)))
    {
        // The default report carries a non-ASCII letter, so the sent bytes show the single-byte
        // encoding.
        window->StrEnviar = QStringLiteral("2026-12-09 06:00:00#ana#a#m#c#p#Não#");
    }
    // window is a QPointer, so after a test deletes the window it is null, and deleting null does
    // nothing.
    ~Window() { delete window; }

    FakeTime time;
    RecordingMessageBox box;
    test::FakeTimer* startTimer;
    test::FakeTimer* waitTimer;
    QPointer<frmEnviar> window;
};

// Runs the event loop until the window's attempt has shown its box, at most 10 s.
bool waitForBox(Window& w)
{
    // Returns at once if a box is already recorded, because the hook would then never fire.
    if (!w.box.shown.isEmpty())
        return true;
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    w.box.onShow = [&](const RecordingMessageBox::Shown&) { loop.quit(); };
    bound.start(10'000);
    loop.exec();
    // The hook captures the local loop, so it is cleared before the loop goes out of scope.
    w.box.onShow = {};
    return !w.box.shown.isEmpty();
}

TEST(SendWindow, Controls)
{
    Window w(new FakeSocket);
    EXPECT_EQ(w.window->windowTitle(), QStringLiteral("Enviando Relatório de Erros"));
    EXPECT_EQ(w.window->Label1->text(), QStringLiteral("Transferindo o relatório de erros."));
    EXPECT_EQ(w.window->Command1->text(), QStringLiteral("Fechar"));
    EXPECT_EQ(w.window->Command2->text(), QStringLiteral("Reenviar"));
    EXPECT_FALSE(w.window->Image1->pixmap().isNull());
    EXPECT_TRUE(w.window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST(SendWindow, StatesThroughFailureRetryAndSuccess)
{
    auto* socket = new FakeSocket;
    Window w(socket);
    QList<std::pair<const char*, Shown>> seen;
    seen.append({"after load", shown(*w.window)});

    // The failure box comes before the socket is closed and "Reenviar" appears.
    int closesUnderBox = -1;
    // closesUnderBox starts at -1 and reenviarUnderBox at true, the values the checks reject, so a
    // box that never appears cannot pass.
    bool reenviarUnderBox = true;
    w.box.onShow = [&](const RecordingMessageBox::Shown&) {
        closesUnderBox = socket->closeCalls;
        reenviarUnderBox = !w.window->Command2->isHidden();
    };
    // First attempt: refused at once, but the failure shows only after 30 s.
    w.window->Command2_Click();
    seen.append({"first attempt", shown(*w.window)});
    // connectCalls stays 1 below, so a click while connecting starts nothing.
    w.window->Command2_Click(); // a second start during an attempt does nothing
    socket->fail(SocketError::ConnectionRefused, QStringLiteral("Connection refused"));
    // A refusal ends nothing early. At 30,000 ms there is no box. At 30,001 ms the failure box
    // comes, and the socket is then closed once.
    w.time.advance(30'000);
    EXPECT_TRUE(w.box.shown.isEmpty());
    w.time.advance(1);
    EXPECT_EQ(closesUnderBox, 0);
    EXPECT_FALSE(reenviarUnderBox);
    EXPECT_EQ(socket->closeCalls, 1);
    EXPECT_EQ(socket->connectCalls, 1);
    EXPECT_EQ(socket->host_, Server.host);
    EXPECT_EQ(socket->port_, Server.port);
    seen.append({"failed", shown(*w.window)});

    // "Reenviar": a new connect on the closed socket, and this time the server answers.
    w.box.onShow = {};
    // A retry connects again on the same socket, so that socket must already have been closed by
    // the failure.
    ASSERT_EQ(socket->state(), SocketState::Closed) << "a retry connects on a closed socket";
    // A real click on the button starts the second attempt, seen as connectCalls 2.
    QTest::mouseClick(w.window->Command2, Qt::LeftButton);
    seen.append({"retry", shown(*w.window)});
    socket->acceptConnection();
    EXPECT_EQ(socket->connectCalls, 2);
    w.window->Command2_Click(); // nothing: a sent report is not sent again
    EXPECT_EQ(socket->connectCalls, 2);
    seen.append({"sent", shown(*w.window)});

    const QList<std::pair<const char*, Shown>> expected{{"after load", Waiting},
                                                        {"first attempt", Connecting},
                                                        {"failed", Failed},
                                                        {"retry", Connecting},
                                                        {"sent", Sent}};
    ASSERT_EQ(seen.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        EXPECT_EQ(seen[i].second, expected[i].second) << expected[i].first;

    ASSERT_EQ(w.box.shown.size(), 2);
    EXPECT_EQ(w.box.shown[0].text, FailedText);
    EXPECT_EQ(w.box.shown[1].text, SentText);
    for (const auto& box : w.box.shown) {
        EXPECT_EQ(box.title, BoxTitle);
        EXPECT_EQ(box.icon, MessageBox::Icon::Information);
    }
    // What went out is StrEnviar in the single-byte encoding.
    EXPECT_EQ(socket->sentBytes(), toAnsi(w.window->StrEnviar));
    EXPECT_EQ(socket->closeCalls, 1) << "a sent report's connection stays open";
}

TEST(SendWindow, StartTimerMakesOneAttemptThreeSecondsAfterLoad)
{
    auto* socket = new FakeSocket;
    Window w(socket);
    // Nothing connects before 3,000 ms after load, and exactly one connect happens at 3,000 ms.
    w.time.advance(2'999);
    EXPECT_EQ(socket->connectCalls, 0);

    w.time.advance(1);
    EXPECT_EQ(socket->connectCalls, 1);
    socket->acceptConnection();
    EXPECT_EQ(shown(*w.window), Sent);
    EXPECT_EQ(w.box.texts(), QStringList{SentText});

    // Ten more minutes add no tick, because the start timer fires only once.
    w.time.advance(10 * 60'000);
    EXPECT_EQ(w.startTimer->ticks(), 1);
    EXPECT_EQ(socket->connectCalls, 1);
}

TEST(SendWindow, FecharEndsTheShowingAndAShowingAgainMakesNoAttempt)
{
    auto* socket = new FakeSocket;
    Window w(socket);
    QSignalSpy finished(w.window.data(), &QDialog::finished);
    w.window->show();
    // The window's own attempt fails (here at once: the socket turns the connect down).
    socket->failConnect = Failure(SocketError::WrongState, QStringLiteral("Wrong state"));
    w.time.advance(3'000);
    // Cleared so that, on the second showing below, only the window could hold back a connect.
    socket->failConnect.reset();
    ASSERT_EQ(shown(*w.window), Failed);

    QTest::mouseClick(w.window->Command1, Qt::LeftButton);
    EXPECT_EQ(finished.size(), 1);
    EXPECT_FALSE(w.window->isVisible());

    // The caller keeps the window after a failure and shows it again for the next send.
    w.window->StrEnviar = QStringLiteral("second#");
    // Showing the window again with a new report starts no attempt. In ten minutes no connect
    // happens, and the failed state and the single box stay.
    w.window->show();
    w.time.advance(10 * 60'000);
    EXPECT_EQ(socket->connectCalls, 0);
    EXPECT_EQ(shown(*w.window), Failed);
    EXPECT_EQ(w.box.shown.size(), 1);
}

TEST(SendWindow, FecharIsTheOnlyWayOutAndNotDuringAnAttemptOrItsBox)
{
    auto* socket = new FakeSocket;
    Window w(socket);
    QSignalSpy finished(w.window.data(), &QDialog::finished);
    w.window->show();
    w.window->Command2_Click();
    // Neither reject nor close ends the dialog while an attempt runs.
    w.window->reject(); // Escape or the close control while connecting
    w.window->close();
    // While the success box is up "Fechar" is enabled but blOK is not yet set: closing then
    // would leave the caller thinking the report was not sent.
    w.box.onShow = [&](const RecordingMessageBox::Shown&) { w.window->Command1_Click(); };
    // Accepting brings up the success box, and the hook's Fechar click inside it is ignored:
    // finished stays 0.
    socket->acceptConnection();
    EXPECT_EQ(finished.size(), 0);
    // Once the box is gone, reject ends the window, and with the report sent the result is
    // Accepted.
    w.window->reject();
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Accepted);
}

TEST(SendWindow, IsApplicationModal)
{
    Window w(new FakeSocket);
    EXPECT_EQ(w.window->windowModality(), Qt::ApplicationModal);
}

TEST(SendWindow, ConnectRejectedAtOnceIsAFailedAttempt)
{
    auto* socket = new FakeSocket;
    // The connect is turned down before the window exists. The first click therefore fails at once
    // with the failure box, with no 30 s wait.
    socket->failConnect = Failure(SocketError::WrongState, QStringLiteral("Wrong state"));
    Window w(socket);
    w.window->Command2_Click();
    EXPECT_EQ(w.box.texts(), QStringList{FailedText});
    EXPECT_EQ(shown(*w.window), Failed);
}

TEST(SendWindow, DeletingTheWindowDuringTheWaitEndsIt)
{
    auto* socket = new FakeSocket;
    Window w(socket);
    // The window takes the socket down with it: alive goes null, and a minute of fake time raises
    // no box from the abandoned attempt.
    QPointer<Socket> alive(socket);
    w.window->Command2_Click();
    delete w.window;
    w.time.advance(60'000);
    EXPECT_TRUE(w.window.isNull());
    EXPECT_TRUE(alive.isNull());
    EXPECT_TRUE(w.box.shown.isEmpty());
}

// A socket whose peer takes the bytes only when the test says so.
class HeldSocket final : public Socket
{
    Q_OBJECT
public:
    // Only records the call; the test decides when the connection is accepted by calling accept().
    void connectToHost(const QString&, const QString&) override
    {
        ++connectCalls;
        m_state = SocketState::Connecting;
    }
    int state() const override { return m_state; }
    // Bytes stay counted as queued, so bytesToWrite is non-zero until takeBytes or reset.
    void send(const QByteArray& bytes) override
    {
        m_queued += bytes.size();
        if (onSend)
            onSend();
    }
    QByteArray read(qint64) override { return {}; }
    qint64 bytesToWrite() const override { return m_queued; }
    void close() override
    {
        ++closeCalls;
        m_state = SocketState::Closed;
        m_queued = 0;
    }

    void accept()
    {
        m_state = SocketState::Connected;
        emit connected();
    }
    // The peer has taken everything: the queue is emptied and sendComplete is emitted.
    void takeBytes()
    {
        m_queued = 0;
        emit sendComplete();
    }
    // Simulates a reset in the middle of a send. The socket enters the error state, the queue is
    // emptied, and the error signal is emitted.
    void reset()
    {
        m_state = SocketState::Error;
        m_queued = 0; // the bytes are gone with the connection
        emit error(SocketError::ConnectionReset, QStringLiteral("Connection reset by peer"));
    }

    std::function<void()> onSend;
    int connectCalls = 0;
    int closeCalls = 0;

private:
    int m_state = SocketState::Closed;
    qint64 m_queued = 0;
};

// Describes one timeline for the held socket. Times are fake milliseconds counted from the
// connect, which the window makes 3,000 ms after load.
struct WriteCase
{
    const char* name;
    qint64 acceptAtMs;                     // when the server accepts
    std::function<void(HeldSocket&)> peer; // what happens to the bytes, after `writeAtMs`
    qint64 writeAtMs;                      // from the connect on
    bool sent;
};

void PrintTo(const WriteCase& c, std::ostream* os)
{
    *os << c.name;
}

class SendWindowWriteTest : public ::testing::TestWithParam<WriteCase>
{
};

// The write limit counts from the accept. A socket accepted at 10,000 ms whose bytes are taken at
// 40,000 ms took 30,000 ms and counts as sent. Taken at 40,001 ms, the same bytes fail.
TEST_P(SendWindowWriteTest, SuccessOnlyOnceTheWholeMessageIsWritten)
{
    const WriteCase& c = GetParam();
    auto* socket = new HeldSocket;
    Window w(socket);
    // Either box comes before the labels and blOK change.
    Shown underBox{};
    // Whichever box comes, it sees Fechar enabled while the labels still say connecting and blOK
    // is unset.
    w.box.onShow = [&](const RecordingMessageBox::Shown&) { underBox = shown(*w.window); };
    w.time.advance(3'000); // the window's own attempt
    w.time.advance(c.acceptAtMs);
    socket->accept();
    // Moves from the accept to writeAtMs, where the peer acts.
    w.time.advance(c.writeAtMs - c.acceptAtMs);
    c.peer(*socket);
    // 30,001 ms more passes any limit still running, so every case has ended before the checks.
    w.time.advance(30'001); // whatever is left of the limit

    EXPECT_EQ(underBox, (Shown{true, "Aguarde mais alguns momentos ...", false, true, false}));
    EXPECT_EQ(w.box.texts(), QStringList{c.sent ? SentText : FailedText});
    EXPECT_EQ(shown(*w.window), c.sent ? Sent : Failed);
    // A sent report keeps its connection, and close is called only on failure.
    EXPECT_EQ(socket->closeCalls, c.sent ? 0 : 1);
}

// The server has 30 s to accept the connection, then 30 s to take the message.
INSTANTIATE_TEST_SUITE_P(
    Writes, SendWindowWriteTest,
    ::testing::Values(WriteCase{"written_at_once", 0, [](HeldSocket& s) { s.takeBytes(); }, 0,
                                true},
                      WriteCase{"written_just_within_the_limit", 10'000,
                                [](HeldSocket& s) { s.takeBytes(); }, 40'000, true},
                      WriteCase{"never_written", 0, [](HeldSocket&) {}, 0, false},
                      WriteCase{"written_after_the_limit", 10'000,
                                [](HeldSocket& s) { s.takeBytes(); }, 40'001, false},
                      WriteCase{"connection_reset_before_written", 0,
                                [](HeldSocket& s) { s.reset(); }, 1'000, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- over loopback, with the real socket ---

TEST(SendWindowOverLoopback, ConnectionStaysOpenUntilTheWindowIsDeleted)
{
    // Port 0 lets the system pick a free loopback port.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket* peer = nullptr;
    QByteArray received;
    // Keeps the accepted connection and gathers everything it reads.
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        peer = server.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, [&] { received += peer->readAll(); });
    });

    // Uses the real socket, pointed at this server.
    Window w(new QtSocket, {QStringLiteral("127.0.0.1"), QString::number(server.serverPort())});
    w.window->StrEnviar = QStringLiteral("2026-12-09 06:00:00#ana#a#m##p#ç e # também#");
    w.window->Command2_Click();
    ASSERT_TRUE(waitForBox(w));
    ASSERT_EQ(w.box.texts(), QStringList{SentText});
    EXPECT_TRUE(w.window->blOK);
    ASSERT_NE(peer, nullptr);

    // These are the bytes the server must see, with ç and é one byte each.
    const QByteArray expected = "2026-12-09 06:00:00#ana#a#m##p#\xe7 e # tamb\xe9m#";
    QSignalSpy arrived(peer, &QTcpSocket::readyRead);
    // Waits while bytes are missing, and gives up after 5 s without new data.
    while (received.size() < expected.size() && arrived.wait(5'000)) {
    }
    EXPECT_EQ(received, expected);
    // Success does not close the connection.
    EXPECT_EQ(peer->state(), QAbstractSocket::ConnectedState);

    QSignalSpy ended(peer, &QTcpSocket::disconnected);
    // Deleting the window ends the connection, and nothing more arrives before that end.
    delete w.window;
    EXPECT_TRUE(ended.wait(5'000));
    EXPECT_EQ(received, expected) << "nothing more is written on the connection";
}

TEST(SendWindowOverLoopback, ReportSinkRecordsTheReportOnceTheWindowIsDeleted)
{
    QTemporaryDir dir;
    QProcess sink;
    sink.start(qEnvironmentVariable("HALVORN_BIN_DIR") + "/report-sink",
               {"--port", "0", "--count", "1", "--output", dir.filePath("reports.txt")});
    ASSERT_TRUE(sink.waitForStarted(10'000));
    // The listening line names the port after its last colon.
    while (!sink.canReadLine())
        ASSERT_TRUE(sink.waitForReadyRead(10'000));
    const QByteArray listening = sink.readLine().trimmed();
    const QString port = QString::fromLatin1(listening.mid(listening.lastIndexOf(':') + 1));

    Window w(new QtSocket, {QStringLiteral("127.0.0.1"), port});
    w.window->StrEnviar = QStringLiteral("2026-12-09 06:00:00#ana#a#m#c#p#Não há ligação#");
    w.window->Command2_Click();
    ASSERT_TRUE(waitForBox(w));
    ASSERT_TRUE(w.window->blOK);
    // One connection is one report: the sink records it when the window lets go.
    EXPECT_FALSE(sink.waitForFinished(0));
    delete w.window;
    ASSERT_TRUE(sink.waitForFinished(10'000));

    QFile output(dir.filePath("reports.txt"));
    ASSERT_TRUE(output.open(QIODevice::ReadOnly));
    const QByteArray record = output.readAll();
    // The header count is 47: 19 bytes for the date-time, 7 for the '#' separators, and 21 letters
    // of text, with ã, á and ç one byte each.
    EXPECT_TRUE(
        record.endsWith(" 47\n2026-12-09 06:00:00#ana#a#m#c#p#N\xe3o h\xe1 liga\xe7\xe3o#\n"))
        << record.toStdString();
}

TEST(SendWindowOverLoopback, RefusedConnectionFailsOnlyAfterThirtySeconds)
{
    // The probe listens and is destroyed at once, leaving a loopback port with no listener.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    auto* socket = new QtSocket;
    Window w(socket, {QStringLiteral("127.0.0.1"), QString::number(closedPort)});
    int boxesAtLimit = -1;
    // The real refusal arrives through the event loop. At that moment fake time is moved to the
    // limit and one past it, to count the boxes shown at exactly 30,000 ms.
    QObject::connect(socket, &Socket::error, [&] {
        w.time.advance(30'000);
        boxesAtLimit = static_cast<int>(w.box.shown.size());
        w.time.advance(1);
    });
    w.window->Command2_Click();
    ASSERT_TRUE(waitForBox(w));
    EXPECT_EQ(boxesAtLimit, 0);
    EXPECT_EQ(w.box.texts(), QStringList{FailedText});
    EXPECT_EQ(shown(*w.window), Failed);
    // The failure leaves the socket closed, ready for a retry.
    EXPECT_EQ(socket->state(), SocketState::Closed);
}

} // namespace
} // namespace halvorn

#include "frmEnviarTest.moc"
