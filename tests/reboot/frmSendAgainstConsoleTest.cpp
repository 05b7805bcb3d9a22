// The router dialogue against the simulator's console, on fake time: the conversations that
// would take a minute of real time each (a wrong password asked for again and again, until
// the overall time-out) run in a moment. The console answers every send at once; the end-to-
// end tests keep one real connection for each behaviour.
#include "RouterConsole.h"
#include "RouterServer.h"
#include "reboot/frmSend.h"
#include "support/FakeSocket.h"
#include "support/FakeTime.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"

#include <gmock/gmock.h>

namespace halvorn {
namespace {

using namespace test;
using sim::RouterConsole;
using sim::RouterConsoleConfig;
using sim::WrongLogin;

const QString RouterPassword = QStringLiteral("Router-Pass-1");

struct ConsoleCase
{
    const char* name;
    QString clientPassword;
    WrongLogin wrongLogin;
    QByteArray commandPrompt;
    bool negotiation; // telnet options ahead of the greeting
    // Outcome
    bool rebooted;
    qint64 endsAtMs;     // when the dialogue unloads
    int minWrongLogins;  // at least this many wrong logins seen by the router
    int minAccountSends; // "admin" sent at least this often
    int reports;
};

void PrintTo(const ConsoleCase& c, std::ostream* os)
{
    *os << c.name;
}

class frmSendAgainstConsole : public ::testing::TestWithParam<ConsoleCase>
{
};

TEST_P(frmSendAgainstConsole, Conversation)
{
    const ConsoleCase& c = GetParam();
    RouterConsoleConfig config;
    config.password = RouterPassword.toLatin1();
    config.wrongLogin = c.wrongLogin;
    config.commandPrompt = c.commandPrompt;
    RouterConsole console(config);

    FakeTime time;
    FakeSocket socket;
    FakeTimer* quiet = time.createTimer(&socket);
    FakeTimer* overall = time.createTimer(&socket);
    ScriptedEventPump pump;
    RecordingReportService reports;
    RecordingLog log;
    frmSend form({socket, *quiet, *overall, pump, reports, log}, c.clientPassword);
    int unloads = 0;
    qint64 endedAt = -1;
    QObject::connect(&form, &frmSend::unloaded, [&] {
        ++unloads;
        endedAt = time.elapsedMs();
    });
    // What the router says is delivered on the next step of time, not inside the send.
    QByteArray answer;
    int accountSends = 0;
    socket.onSend = [&](const QByteArray& bytes) {
        if (bytes == "admin\r\n")
            ++accountSends;
        answer += console.receive(bytes);
    };

    form.Load();
    socket.acceptConnection();
    answer = (c.negotiation ? sim::RouterServer::negotiation() : QByteArray()) + console.open();
    constexpr qint64 StepMs = 100; // the router's answer arrives within this
    while (unloads == 0 && time.elapsedMs() < 2 * frmSend::OverallTimeoutMs) {
        if (!answer.isEmpty()) {
            socket.deliver(answer);
            answer.clear();
        }
        time.advance(StepMs);
    }

    EXPECT_EQ(unloads, 1);
    EXPECT_EQ(console.rebootReceived(), c.rebooted);
    EXPECT_GE(console.wrongLogins(), c.minWrongLogins);
    EXPECT_GE(accountSends, c.minAccountSends);
    EXPECT_EQ(reports.reports.size(), c.reports);
    // Each answer waits for 5 s of silence; the router answers within one step of time.
    EXPECT_GE(endedAt, c.endsAtMs);
    EXPECT_LE(endedAt, c.endsAtMs + 5 * StepMs);
    for (const QString& line : log.lines)
        EXPECT_FALSE(line.contains(QStringLiteral("-Pass-"))) << line.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Console, frmSendAgainstConsole,
    ::testing::Values(
        ConsoleCase{"RebootsAtTheDrayTekPrompt", RouterPassword, WrongLogin::AccountPrompt,
                    "DrayTek> ", false, true, 20000, 0, 1, 0},
        ConsoleCase{"RebootsAfterNegotiationAtAVigorPrompt", RouterPassword,
                    WrongLogin::AccountPrompt, "Vigor> ", true, true, 20000, 0, 1, 0},
        ConsoleCase{"RebootsAtABarePrompt", RouterPassword, WrongLogin::AccountPrompt, "> ", true,
                    true, 20000, 0, 1, 0},
        // The password asked for again and again: only the overall time-out ends it.
        ConsoleCase{"WrongPasswordRepeatsUntilTheTimeOut", QStringLiteral("Wrong-Pass-1"),
                    WrongLogin::PasswordPrompt, "DrayTek> ", false, false, 60000, 5, 1, 0},
        // The account asked for again after each wrong password: logs in again and again.
        ConsoleCase{"WrongPasswordFromTheAccountPromptUntilTheTimeOut",
                    QStringLiteral("Wrong-Pass-1"), WrongLogin::AccountPrompt, "DrayTek> ", false,
                    false, 60000, 2, 3, 0},
        // "Bad login, access denied": reported, and the end comes 5 s after the reply.
        ConsoleCase{"BadReplyIsReported", QStringLiteral("Wrong-Pass-1"), WrongLogin::BadReply,
                    "DrayTek> ", false, false, 15000, 1, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace halvorn
