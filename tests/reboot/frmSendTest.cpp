// The router dialogue, driven by fake time, a scripted socket and a scripted event pump.
#include "reboot/frmSend.h"
#include "support/FakeSocket.h"
#include "support/FakeTime.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"

#include <gmock/gmock.h>

namespace halvorn {
namespace {

using namespace test;

// The password includes a non-ASCII character, so sending it goes through the code-page
// conversion. PasswordLine is what the socket must receive for it: one byte for that character,
// then CR LF.
const QString Password = QStringLiteral("s3cr€t");
const QByteArray PasswordLine = QByteArray("s3cr\x80t\r\n");
const QByteArray AdminLine = "admin\r\n";
const QByteArray RebootLine = "sys reboot\r\n";

// Only the description differs between reports; the other four texts are fixed for every report
// this dialogue makes.
ReportTexts vorlanReport(const QString& description)
{
    return {QStringLiteral("Halvorn Software"), QStringLiteral("Vorlan"), QStringLiteral("Main"),
            QStringLiteral("Main"), description};
}

// Members are built in declaration order: both timers come from `time`, and `form` takes
// references to the socket, timers, pump and recorders, so it must be declared after all of them.
// The constructor connects `unloaded` before calling Load, so an unload during Load would still be
// counted.
class frmSendTest : public ::testing::Test
{
protected:
    frmSendTest()
    {
        QObject::connect(&form, &frmSend::unloaded, [this] { ++unloads; });
        form.Load();
    }
    // Runs after every test of this fixture and of the parameterised suites derived from it.
    void TearDown() override
    {
        // Whatever happened, the password never reached the log.
        for (const QString& line : log.lines)
            EXPECT_FALSE(line.contains(QStringLiteral("s3cr"))) << line.toStdString();
    }
    bool ended() const { return unloads > 0; }

    FakeTime time;
    FakeSocket socket;
    FakeTimer* quiet = time.createTimer(&socket);
    FakeTimer* overall = time.createTimer(&socket);
    ScriptedEventPump pump;
    RecordingReportService reports;
    RecordingLog log;
    frmSend form{{socket, *quiet, *overall, pump, reports, log}, Password};
    int unloads = 0;
};

TEST_F(frmSendTest, LoadingStartsOnlyTheOverallTimeOut)
{
    EXPECT_TRUE(form.isLoaded());
    // An interval of 0 means the quiet timer has not been started; it starts with the first
    // arrival.
    EXPECT_EQ(quiet->interval(), 0);
    EXPECT_EQ(overall->interval(), 60000);
}

TEST_F(frmSendTest, TheExchangeTheRulesAreBuiltFor)
{
    socket.acceptConnection();
    // Bytes ahead of "Welcome" carry no marker and do not stop "Account:" from being found.
    socket.deliver("\xff\xfb\x01Welcome\r\nAccount:");
    // Each 5000 ms step is the silence after a delivery that lets the quiet timer fire and one
    // rule answer.
    time.advance(5000);
    EXPECT_EQ(socket.sentBytes(), AdminLine);
    socket.deliver("admin\r\nPassword: ");
    time.advance(5000);
    EXPECT_EQ(socket.sentBytes(), AdminLine + PasswordLine);
    socket.deliver("\r\nDrayTek> ");
    time.advance(5000);
    EXPECT_EQ(socket.sentBytes(), AdminLine + PasswordLine + RebootLine);
    socket.deliver("sys reboot\r\n");
    // The echo arrives at 15000; ending at 4999 ms would be early, so the end comes exactly 5 s
    // later, at 20000.
    time.advance(4999);
    EXPECT_FALSE(ended());
    time.advance(1);

    EXPECT_TRUE(ended());
    EXPECT_FALSE(form.isLoaded());
    EXPECT_EQ(socket.closeCalls, 1); // connected when unloaded: closed
    EXPECT_TRUE(reports.reports.isEmpty());
    EXPECT_EQ(time.elapsedMs(), 20000);
    // One line per step, in order.
    EXPECT_EQ(log.lines, (QStringList{
                             "router asks for the account",
                             "sent the account name \"admin\"",
                             "router asks for the password",
                             "sent the password",
                             "router shows its command prompt",
                             "sent \"sys reboot\"",
                             "router echoed \"sys reboot\": reboot under way",
                             "connection closed",
                             "finished",
                         }));
}

// One quiet tick after the given pieces: which rule answers.
struct RuleCase
{
    const char* name;
    // The pieces are 1000 ms apart, so the quiet timer restarts on each one and fires once, 5 s
    // after the last.
    QList<QByteArray> pieces; // delivered less than 5 s apart
    QByteArray sent;
    bool ends;
    // When set, exactly one report with this description is expected, and the connected socket is
    // closed once.
    std::optional<QString> report;
};

void PrintTo(const RuleCase& c, std::ostream* os)
{
    *os << c.name;
}

class RuleTest : public frmSendTest, public ::testing::WithParamInterface<RuleCase>
{
};

// With two pieces, the arrivals fall at 0 and 1000 and the loop ends at 2000; the further 4000 ms
// reaches 6000, 5 s after the last piece.
TEST_P(RuleTest, FirstMatchingRuleAnswers)
{
    const RuleCase& c = GetParam();
    socket.acceptConnection();
    for (const QByteArray& piece : c.pieces) {
        socket.deliver(piece);
        time.advance(1000);
    }
    time.advance(4000);

    EXPECT_EQ(socket.sentBytes(), c.sent);
    EXPECT_EQ(ended(), c.ends);
    if (c.report) {
        ASSERT_EQ(reports.reports.size(), 1);
        EXPECT_EQ(reports.reports[0], vorlanReport(*c.report));
        EXPECT_EQ(socket.closeCalls, 1);
    } else {
        EXPECT_TRUE(reports.reports.isEmpty());
    }
    // When the dialogue goes on, the rule that answered has emptied the reply buffer.
    if (!c.ends) {
        EXPECT_EQ(form.ReplyBuffer(), QString());
    }
}

// The rules are tried in order, and the first that matches answers. The password marker wins over
// a prompt, over "Account:" and over "Bad" in the same reply. The command prompt is checked before
// the echo, so an echo followed by a new prompt sends the command again. Markers are matched
// without regard to case, and across pieces.
INSTANTIATE_TEST_SUITE_P(
    Rules, RuleTest,
    ::testing::Values(
        RuleCase{"PasswordBeforePrompt", {"Password: >"}, PasswordLine, false, {}},
        RuleCase{"BadPasswordIsAPasswordPrompt",
                 {"Bad password\r\nPassword: "},
                 PasswordLine,
                 false,
                 {}},
        RuleCase{"PasswordBeforeAccount", {"Account: Password:"}, PasswordLine, false, {}},
        RuleCase{"MarkerSplitOverPieces", {"Pass", "wOrd:"}, PasswordLine, false, {}},
        RuleCase{"AccountInCapitals", {"ACCOUNT:"}, AdminLine, false, {}},
        RuleCase{"CommandPrompt", {"DrayTek> "}, RebootLine, false, {}},
        RuleCase{"EchoWithNewPromptSendsAgain", {"sys reboot\r\nDrayTek> "}, RebootLine, false, {}},
        RuleCase{"EchoEnds", {"sys reboot\r\n"}, "", true, {}},
        RuleCase{"EchoInCapitalsEnds", {"SYS REBOOT"}, "", true, {}},
        RuleCase{"BadIsReportedWithTheWholeReply",
                 {"Login Bad\r\n", "try later"},
                 "",
                 true,
                 QStringLiteral("Description = Router Says: Login Bad\r\ntry later")},
        RuleCase{"BadInSmallLetters",
                 {"bad"},
                 "",
                 true,
                 QStringLiteral("Description = Router Says: bad")},
        RuleCase{"NoMarkerEnds", {"Welcome to the router\r\n"}, "", true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A router that echoes the password before answering "Bad": the report keeps the reply but
// never the password, wherever and however often it stands.
struct EchoCase
{
    const char* name;
    QByteArray reply;    // delivered in one piece
    QString description; // what is reported after "Description = Router Says: "
};

void PrintTo(const EchoCase& c, std::ostream* os)
{
    *os << c.name;
}

class EchoedPasswordTest : public frmSendTest, public ::testing::WithParamInterface<EchoCase>
{
};

// The whole reply is delivered in one piece and answered by the "Bad" rule after 5 s of silence,
// which reports the reply with the password masked.
TEST_P(EchoedPasswordTest, IsMaskedInTheReport)
{
    const EchoCase& c = GetParam();
    socket.acceptConnection();
    socket.deliver(c.reply);
    time.advance(5000);

    ASSERT_TRUE(ended());
    ASSERT_EQ(reports.reports.size(), 1);
    const QString description = reports.reports[0].description;
    EXPECT_FALSE(description.contains(QStringLiteral("s3cr")))
        << description.left(200).toStdString();
    EXPECT_FALSE(description.contains(QStringLiteral("€t"))) << description.left(200).toStdString();
    EXPECT_EQ(description, QStringLiteral("Description = Router Says: ") + c.description);
}

// The reply is 6 password bytes, this filler and "Bad!", so it is 4 characters longer than the
// limit. Keeping the most recent characters drops the first four and leaves only the password's
// last two, which must still show as the full eight-star mask.
const QByteArray EchoFiller(frmSend::ReplyBufferLimit - 2 - 4, '.');

INSTANTIATE_TEST_SUITE_P(
    Echoes, EchoedPasswordTest,
    ::testing::Values(
        EchoCase{"Once", "s3cr\x80t\r\nBad login", QStringLiteral("********\r\nBad login")},
        EchoCase{"TwiceTogether", "s3cr\x80ts3cr\x80t Bad", QStringLiteral("**************** Bad")},
        EchoCase{"AmidText", "login: s3cr\x80t; Bad, s3cr\x80t!",
                 QStringLiteral("login: ********; Bad, ********!")},
        // Only its last two characters are left once the reply is cut to the most recent
        // 64 KiB.
        EchoCase{"CutByTheBound", "s3cr\x80t" + EchoFiller + "Bad!",
                 QStringLiteral("********") + QString::fromLatin1(EchoFiller) +
                     QStringLiteral("Bad!")}),
    [](const auto& info) { return std::string(info.param.name); });

// "Acc" arrives at 0 and "ount:" at 4000; the second arrival restarts the timer, so the next tick
// falls at 9000, not 5000.
TEST_F(frmSendTest, QuietTimerCountsFromTheLatestArrival)
{
    socket.acceptConnection();
    socket.deliver("Acc");
    time.advance(4000);
    socket.deliver("ount:");
    EXPECT_EQ(quiet->interval(), 5000);
    EXPECT_EQ(quiet->nextTickAt(), 9000);
    time.advance(4999);
    EXPECT_TRUE(socket.sent.isEmpty());
    time.advance(1);
    EXPECT_EQ(socket.sent, QList<QByteArray>{AdminLine});

    // The quiet timer is never stopped: with nothing new it ticks every 5 s and does nothing.
    const int ticks = quiet->ticks();
    // 15000 ms at a 5000 ms interval is three ticks, each finding nothing new.
    time.advance(15000);
    EXPECT_EQ(quiet->ticks(), ticks + 3);
    EXPECT_EQ(socket.sent, QList<QByteArray>{AdminLine});
    EXPECT_FALSE(ended());
}

// Eleven prompts answered 5 s apart take 55000 ms. The twelfth arrives at 56000, so its quiet tick
// would fall at 61000, after the time-out at 60000, and it is never answered.
TEST_F(frmSendTest, OverallTimeOutEndsSixtySecondsAfterLoading)
{
    socket.acceptConnection();
    // A router that keeps asking for the password: answered every time until the time-out.
    for (int i = 0; i < 11; ++i) {
        socket.deliver("Password: ");
        time.advance(5000);
    }
    EXPECT_EQ(socket.sent.size(), 11);
    time.advance(1000);
    socket.deliver("Password: "); // arrivals do not move the time-out
    time.advance(3999);
    EXPECT_FALSE(ended());
    time.advance(1);

    EXPECT_TRUE(ended());
    EXPECT_EQ(time.elapsedMs(), 60000);
    EXPECT_TRUE(reports.reports.isEmpty());
    EXPECT_EQ(socket.sent.size(), 11);
    for (const QByteArray& s : socket.sent)
        EXPECT_EQ(s, PasswordLine);
    EXPECT_TRUE(log.contains(QStringLiteral("time-out")));
    // Unloaded: no timer ticks any more.
    EXPECT_FALSE(quiet->isActive());
    EXPECT_FALSE(overall->isActive());
    const qsizetype sent = socket.sent.size();
    // A further minute without timers shows that nothing sends after the unload.
    time.advance(60000);
    EXPECT_EQ(socket.sent.size(), sent);
    EXPECT_EQ(unloads, 1);
}

// Each case builds its own socket, timers, recorders and form; only the pump is shared. The blank
// description must come through as the single space it is, not trimmed or replaced.
TEST_F(frmSendTest, SocketErrorIsReportedOnceAndEnds)
{
    const struct
    {
        const char* name;
        int number;
        QString description;
    } cases[] = {
        {"refused", 10061, QStringLiteral("Connection refused")},
        {"host not found", 11001, QStringLiteral("Host not found")},
        {"blank description, no filter", 10004, QStringLiteral(" ")},
    };
    for (const auto& c : cases) {
        FakeSocket s;
        RecordingReportService r;
        RecordingLog l;
        FakeTimer* q = time.createTimer(&s);
        FakeTimer* o = time.createTimer(&s);
        frmSend f{{s, *q, *o, pump, r, l}, Password};
        int ends = 0;
        QObject::connect(&f, &frmSend::unloaded, [&] { ++ends; });
        f.Load();
        s.connectToHost(QStringLiteral("no-such-router.invalid"), QStringLiteral("23"));
        // The error arrives while the socket is still connecting, so the form must report and
        // unload without calling close.
        s.fail(c.number, c.description);

        ASSERT_EQ(r.reports.size(), 1) << c.name;
        EXPECT_EQ(r.reports[0], vorlanReport(QStringLiteral("Error Number = %1 | Description = %2")
                                                 .arg(c.number)
                                                 .arg(c.description)))
            << c.name;
        EXPECT_EQ(ends, 1) << c.name;
        EXPECT_EQ(s.closeCalls, 0) << c.name; // not connected: left alone
        EXPECT_TRUE(l.contains(QString::number(c.number))) << c.name;
        // A second error after the unload must not add a second report.
        s.fail(c.number, c.description); // a second event after unloading changes nothing
        EXPECT_EQ(r.reports.size(), 1) << c.name;
    }
}

// TimerPASSWORD_Timer(1) acts as the overall time-out firing, and it unloads whatever state the
// socket is in. close is called only when the state is Connected.
TEST_F(frmSendTest, UnloadClosesTheSocketOnlyWhenConnected)
{
    const struct
    {
        const char* name;
        int state;
        int closes;
    } cases[] = {
        {"connecting", SocketState::Connecting, 0},
        {"closed by the router", SocketState::Closing, 0},
        {"connected", SocketState::Connected, 1},
    };
    for (const auto& c : cases) {
        FakeSocket s;
        FakeTimer* q = time.createTimer(&s);
        FakeTimer* o = time.createTimer(&s);
        frmSend f{{s, *q, *o, pump, reports, log}, Password};
        f.Load();
        // The fake's state is set directly, so each case unloads from exactly the state named.
        s.state_ = c.state;
        f.TimerPASSWORD_Timer(1);
        EXPECT_FALSE(f.isLoaded()) << c.name;
        EXPECT_EQ(s.closeCalls, c.closes) << c.name;
    }
    EXPECT_TRUE(reports.reports.isEmpty());
}

// The router closes before the quiet tick. The answer to "Account:" then finds the socket in the
// wrong state: nothing is sent, nothing is reported, close is not called, and the log records the
// failure number.
TEST_F(frmSendTest, SendingAfterTheRouterClosedEndsWithoutReport)
{
    socket.acceptConnection();
    socket.deliver("Account:");
    socket.peerCloses();
    time.advance(5000);
    EXPECT_TRUE(ended());
    EXPECT_TRUE(socket.sent.isEmpty());
    EXPECT_TRUE(reports.reports.isEmpty());
    EXPECT_EQ(socket.closeCalls, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("40006")));
}

// A socket whose sends fail with an error other than the wrong connection state.
class ResettingSocket final : public Socket
{
public:
    void connectToHost(const QString&, const QString&) override {}
    int state() const override { return SocketState::Connected; }
    // Every send throws ConnectionReset, so each rule's answer fails inside the handler.
    void send(const QByteArray&) override
    {
        throw Failure(SocketError::ConnectionReset, QStringLiteral("Connection reset"));
    }
    // Returns up to maxBytes from the front of the buffered data and removes them.
    QByteArray read(qint64 maxBytes) override
    {
        const QByteArray out = incoming.left(maxBytes);
        incoming.remove(0, out.size());
        return out;
    }
    qint64 bytesToWrite() const override { return 0; }
    void close() override {}
    void deliver(const QByteArray& bytes)
    {
        incoming += bytes;
        // dataArrival carries the total number of bytes buffered, not just the size of this piece.
        emit dataArrival(static_cast<int>(incoming.size()));
    }
    QByteArray incoming;
};

// A failure other than the wrong-state one is reported but does not unload: the form stays loaded
// and the quiet timer keeps running. A second "Account:" gives a second report, and only the
// time-out at 5000 + 5000 + 50000 = 60000 ms ends the dialogue.
TEST_F(frmSendTest, OtherHandlerFailuresAreReportedAndTheDialogueGoesOn)
{
    ResettingSocket s;
    FakeTimer* q = time.createTimer(&s);
    FakeTimer* o = time.createTimer(&s);
    frmSend f{{s, *q, *o, pump, reports, log}, Password};
    f.Load();
    s.deliver("Account:");
    time.advance(5000);
    ASSERT_EQ(reports.reports.size(), 1);
    EXPECT_EQ(reports.reports[0], vorlanReport(QStringLiteral(
                                      "Error Number = 10054 | Description = Connection reset")));
    EXPECT_TRUE(f.isLoaded());
    EXPECT_TRUE(q->isActive());
    s.deliver("Account:");
    time.advance(5000);
    EXPECT_EQ(reports.reports.size(), 2);
    time.advance(50000);
    EXPECT_FALSE(f.isLoaded()); // the overall time-out still ends it
}

TEST_F(frmSendTest, DataArrivingWhilePendingEventsRun)
{
    socket.acceptConnection();
    // Rule 1 clears before letting events run: what arrives then stays for the next tick.
    pump.onPump = [this] { socket.deliver("late "); };
    socket.deliver("Password:");
    time.advance(5000);
    EXPECT_EQ(socket.sentBytes(), PasswordLine);
    EXPECT_EQ(form.ReplyBuffer(), QStringLiteral("late "));

    // Rule 2 lets events run before and after its send; both arrivals stay.
    socket.sent.clear();
    socket.deliver("Account:");
    // Index 0 fires the quiet-timer handler directly, without advancing time.
    form.TimerPASSWORD_Timer(0); // the buffer holds "late Account:"
    EXPECT_EQ(socket.sentBytes(), AdminLine);
    // The account rule empties the buffer before its first pump, so the "late " that arrives in
    // each of its two pumps stays: "late late ".
    EXPECT_EQ(form.ReplyBuffer(), QStringLiteral("late late "));

    // Rule 3 clears after its send: what arrived meanwhile is discarded.
    socket.sent.clear();
    socket.deliver(">");
    form.TimerPASSWORD_Timer(0);
    EXPECT_EQ(socket.sentBytes(), RebootLine);
    // The prompt rule empties the buffer after sending, so whatever arrived during its pumps is
    // dropped.
    EXPECT_EQ(form.ReplyBuffer(), QString());
    EXPECT_FALSE(ended());
}

// For each prompt, the overall time-out fires from inside the rule's pump, before the rule sends.
// The form must notice it was unloaded and send nothing. Since the socket is connected, the unload
// closes it once.
TEST_F(frmSendTest, UnloadedWhilePendingEventsRunSendsNothingMore)
{
    const struct
    {
        const char* name;
        QByteArray prompt;
    } cases[] = {{"password", "Password:"}, {"account", "Account:"}, {"prompt", "> "}};
    for (const auto& c : cases) {
        FakeSocket s;
        FakeTimer* q = time.createTimer(&s);
        FakeTimer* o = time.createTimer(&s);
        ScriptedEventPump p;
        frmSend f{{s, *q, *o, p, reports, log}, Password};
        f.Load();
        s.acceptConnection();
        // The overall time-out comes due while the rule lets events run.
        p.onPump = [&] { f.TimerPASSWORD_Timer(1); };
        s.deliver(c.prompt);
        f.TimerPASSWORD_Timer(0);
        EXPECT_FALSE(f.isLoaded()) << c.name;
        EXPECT_TRUE(s.sent.isEmpty()) << c.name;
        EXPECT_EQ(s.closeCalls, 1) << c.name;
    }
    EXPECT_TRUE(reports.reports.isEmpty());
}

TEST_F(frmSendTest, ReplyBufferKeepsTheMostRecent64KiB)
{
    socket.acceptConnection();
    socket.deliver("Account:"); // pushed out by what follows
    const QByteArray noise(16 * 1024, 'x');
    // Six 16 KiB pieces make 96 KiB, more than the limit, so the earlier "Account:" is pushed out
    // and the buffer is full.
    for (int i = 0; i < 6; ++i) {
        socket.deliver(noise);
        time.advance(1000);
    }
    EXPECT_EQ(form.ReplyBuffer().size(), frmSend::ReplyBufferLimit);
    socket.deliver("Password:");
    // Appending "Password:" drops as many of the oldest characters, so the size stays at the
    // limit.
    EXPECT_EQ(form.ReplyBuffer().size(), frmSend::ReplyBufferLimit);
    EXPECT_TRUE(form.ReplyBuffer().endsWith(QStringLiteral("xPassword:")));
    time.advance(5000);
    EXPECT_EQ(socket.sentBytes(), PasswordLine); // the marker is found in what is kept

    // One piece larger than the bound; the old prompt at its start is gone, so no rule
    // but "none of the markers" applies.
    socket.deliver("Account:" + QByteArray(70 * 1024, 'y'));
    // One 78 KiB piece keeps only its last 64 KiB, all 'y', so the "Account:" at its start is
    // lost.
    EXPECT_EQ(form.ReplyBuffer(), QString(frmSend::ReplyBufferLimit, u'y'));
    time.advance(5000);
    EXPECT_TRUE(ended());
    // Warned once, not once per piece.
    EXPECT_EQ(log.lines.filter(QStringLiteral("most recent")).size(), 1);
}

} // namespace
} // namespace halvorn
