// The real Vorlan against router-sim on 127.0.0.1:23. Each test runs in a user and network
// namespace of its own (the test binary starts itself again under `unshare -rn` for that
// one test), so port 23 is free, nothing but loopback exists, and tests can run side by side.
// These use the client's real timers: 5 s of silence before each answer, 60 s overall.
#include "FakeMendwell.h"
#include "support/NetworkNamespace.h"
#include "support/PrivateBus.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <iostream>

using halvorn::ReportTexts;
using halvorn::test::FakeMendwell;
using halvorn::test::PrivateBus;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

const QString RouterPassword = QStringLiteral("Router-Pass-1");
const QString WrongPassword = QStringLiteral("Wrong-Pass-1");
constexpr int VorlanLimitMs = 150000; // the client ends by itself within 60 s
constexpr int ExitRebooted = 0;       // router-sim's exit codes
constexpr int ExitClientLeft = 1;
constexpr int ExitRebootSent = 0; // Vorlan's exit statuses
constexpr int ExitNotRestarted = 1;
constexpr int ExitUsage = 2;

QString binDir()
{
    return qEnvironmentVariable("HALVORN_BIN_DIR");
}

struct Outcome
{
    QList<ReportTexts> reports;
    int created = 0;
    int released = 0;
    qint64 vorlanMs = 0;
    QString vorlanLog;  // its standard error (HALVORN_LOG_STDERR)
    QString transcript; // router-sim's standard output
};

struct Scenario
{
    const char* name;
    QString host;       // line 1 of Draytek.db
    QString dbPassword; // enciphered into line 2
    bool startRouter;   // router-sim on 127.0.0.1:23, password RouterPassword
    QStringList simArgs;
    int simExitCode;
    std::function<void(const Outcome&)> check;
    int vorlanExitCode = ExitNotRestarted;
};

std::ostream& operator<<(std::ostream& os, const Scenario& s)
{
    return os << s.name;
}

ReportTexts vorlanReport(const QString& description)
{
    return {QStringLiteral("Halvorn Software"), QStringLiteral("Vorlan"), QStringLiteral("Main"),
            QStringLiteral("Main"), description};
}

void expectOneSocketErrorReport(const Outcome& o, int number)
{
    ASSERT_EQ(o.reports.size(), 1);
    const ReportTexts& r = o.reports.first();
    EXPECT_EQ(vorlanReport(r.description), r);
    EXPECT_THAT(
        r.description.toStdString(),
        StartsWith(QStringLiteral("Error Number = %1 | Description = ").arg(number).toStdString()));
    EXPECT_GT(r.description.size(), QStringLiteral("Error Number = 10061 | Description = ").size())
        << "the socket's own description is missing";
}

void expectRebootWithoutReport(const Outcome& o)
{
    EXPECT_TRUE(o.reports.isEmpty());
    EXPECT_THAT(o.transcript.toStdString(),
                AllOf(HasSubstr("client: ******** (login accepted)"),
                      HasSubstr("client: sys reboot"), HasSubstr("result: \"sys reboot\"")));
    // Four waits for 5 s of silence (Qt may fire a coarse timer a little early).
    EXPECT_GE(o.vorlanMs, 18000);
}

class VorlanEndToEnd : public ::testing::TestWithParam<Scenario>
{
};

TEST_P(VorlanEndToEnd, AgainstTheSimulatedRouter)
{
    if (!halvorn::test::insideOwnNetworkNamespace()) {
        halvorn::test::runCurrentTestInOwnNetworkNamespace(VorlanLimitMs + 60000);
        return;
    }
    const Scenario& s = GetParam();
    ASSERT_FALSE(binDir().isEmpty()) << "HALVORN_BIN_DIR is not set";
    ASSERT_TRUE(halvorn::test::bringLoopbackUp());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning()) << bus.error().toStdString();
    FakeMendwell mendwell(bus.address());
    ASSERT_TRUE(mendwell.isServing()) << mendwell.error().toStdString();

    // Stage Vorlan with a Draytek.db beside it, as the settings dialog would leave them.
    const QString vorlanPath = dir.filePath(QStringLiteral("Vorlan"));
    ASSERT_TRUE(QFile::copy(binDir() + QStringLiteral("/Vorlan"), vorlanPath));
    QProcess makeDb;
    QProcessEnvironment dbEnv = QProcessEnvironment::systemEnvironment();
    dbEnv.insert(QStringLiteral("E2E_DB_PASSWORD"), s.dbPassword);
    makeDb.setProcessEnvironment(dbEnv);
    makeDb.start(binDir() + QStringLiteral("/make-draytek-db"),
                 {"--folder", dir.path(), "--host", s.host, "--password-env", "E2E_DB_PASSWORD"});
    ASSERT_TRUE(makeDb.waitForFinished(30000));
    ASSERT_EQ(makeDb.exitCode(), 0) << makeDb.readAllStandardError().toStdString();

    QProcess sim;
    if (s.startRouter) {
        QProcessEnvironment simEnv = QProcessEnvironment::systemEnvironment();
        simEnv.insert(QStringLiteral("ROUTER_SIM_PASSWORD"), RouterPassword);
        sim.setProcessEnvironment(simEnv);
        sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim.start(binDir() + QStringLiteral("/router-sim"),
                  QStringList{"--listen", "127.0.0.1", "--port", "23", "--once", "--timeout-ms",
                              QString::number(VorlanLimitMs)} +
                      s.simArgs);
        while (!sim.canReadLine())
            ASSERT_TRUE(sim.waitForReadyRead(10000)) << "router-sim did not start listening";
        ASSERT_EQ(sim.readLine().trimmed(), "listening 127.0.0.1:23");
    }

    QProcess vorlan;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    env.insert(QStringLiteral("HALVORN_LOG_STDERR"), QStringLiteral("1"));
    vorlan.setProcessEnvironment(env);
    vorlan.setWorkingDirectory(QStringLiteral("/")); // Draytek.db is found beside the program
    QSignalSpy vorlanEnded(&vorlan, &QProcess::finished);
    QElapsedTimer clock;
    clock.start();
    vorlan.start(vorlanPath, {});
    ASSERT_TRUE(vorlan.waitForStarted()) << vorlan.errorString().toStdString();
    // Wait on the event loop: the fake service answers Vorlan's calls from it.
    if (vorlanEnded.isEmpty()) {
        ASSERT_TRUE(vorlanEnded.wait(VorlanLimitMs)) << "Vorlan did not end";
    }

    const qint64 vorlanMs = clock.elapsed();
    // Its objects are released by Release() or when it left the bus; both arrive as events.
    QSignalSpy releasing(&mendwell, &FakeMendwell::releasedChanged);
    while (mendwell.released < mendwell.created && releasing.wait(5000)) {
    }

    Outcome o;
    o.vorlanMs = vorlanMs;
    o.vorlanLog = QString::fromUtf8(vorlan.readAllStandardError());
    if (s.startRouter) {
        // It may have ended while the event loop ran (waitForFinished is false then).
        EXPECT_TRUE(sim.state() == QProcess::NotRunning || sim.waitForFinished(30000))
            << "router-sim did not end";
        o.transcript = QString::fromUtf8(sim.readAllStandardOutput());
    }
    o.reports = mendwell.reports;
    o.created = mendwell.created;
    o.released = mendwell.released;
    std::cout << "--- Vorlan (" << o.vorlanMs << " ms)\n"
              << o.vorlanLog.toStdString() << "--- router-sim\n"
              << o.transcript.toStdString() << std::flush;

    EXPECT_EQ(vorlan.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(vorlan.exitCode(), s.vorlanExitCode);
    if (s.startRouter) {
        EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(sim.exitCode(), s.simExitCode);
    }
    // Every report went through a General object that was released again.
    EXPECT_EQ(o.created, o.reports.size());
    EXPECT_EQ(o.released, o.created);
    // The password is in no log line, no transcript and no report.
    for (const QString& secret : {RouterPassword, WrongPassword}) {
        EXPECT_FALSE(o.vorlanLog.contains(secret));
        EXPECT_FALSE(o.transcript.contains(secret));
        for (const ReportTexts& r : o.reports)
            EXPECT_FALSE(r.description.contains(secret));
    }
    s.check(o);
}

const Scenario scenarios[] = {
    {"Reboots",
     "127.0.0.1",
     RouterPassword,
     true,
     {},
     ExitRebooted,
     expectRebootWithoutReport,
     ExitRebootSent},
    // Other prompts and the negotiation in one packet are driven by fake time against the
    // same console in tests/reboot (frmSendAgainstConsoleTest); this row checks them over a
    // real connection.
    {"RebootsAfterNegotiationSplitInTwoPacketsAtABarePrompt",
     "127.0.0.1",
     RouterPassword,
     true,
     {"--iac-split", "--command-prompt", "> "},
     ExitRebooted,
     expectRebootWithoutReport,
     ExitRebootSent},
    // The router asks for the account again after each wrong password: the client logs in
    // again and again until the time-out. (The password asked again and again runs on fake
    // time in tests/reboot.)
    {"WrongPasswordFromTheAccountPromptUntilTheTimeOut",
     "127.0.0.1",
     WrongPassword,
     true,
     {"--reprompt", "account"},
     ExitClientLeft,
     [](const Outcome& o) {
         EXPECT_TRUE(o.reports.isEmpty());
         EXPECT_GE(o.transcript.count(QStringLiteral("(wrong account or password)")), 2);
         EXPECT_GE(o.transcript.count(QStringLiteral("client: admin")), 2);
         EXPECT_THAT(o.transcript.toStdString(), Not(HasSubstr("client: sys reboot")));
         EXPECT_GE(o.vorlanMs, 57000); // 60 s, less what a coarse timer may fire early
     }},
    // The router keeps the connection open after the echo: the client, not the router,
    // closes it when it ends.
    {"RouterSlowToGoDownIsLeftByTheClient",
     "127.0.0.1",
     RouterPassword,
     true,
     {"--close-delay-ms", "30000"},
     ExitRebooted,
     [](const Outcome& o) {
         expectRebootWithoutReport(o);
         EXPECT_THAT(o.transcript.toStdString(), HasSubstr("connection closed by the client"));
     },
     ExitRebootSent},
    {"BadReplyIsReported",
     "127.0.0.1",
     WrongPassword,
     true,
     {"--bad-reply"},
     ExitClientLeft,
     [](const Outcome& o) {
         ASSERT_EQ(o.reports.size(), 1);
         EXPECT_EQ(o.reports.first(),
                   vorlanReport(QStringLiteral(
                       "Description = Router Says: \r\nBad login, access denied\r\n")));
     }},
    // A router that asks "Username:" shows none of the prompts the client knows: it gives
    // up 5 s after the prompt, without a report.
    {"UnknownLoginPromptEndsWithoutReport",
     "127.0.0.1",
     RouterPassword,
     true,
     {"--account-prompt", "Username:"},
     ExitClientLeft,
     [](const Outcome& o) {
         EXPECT_TRUE(o.reports.isEmpty());
         EXPECT_THAT(o.transcript.toStdString(), Not(HasSubstr("client:")));
         EXPECT_LT(o.vorlanMs, 55000) << "ended by the overall time-out, not by the reply";
     }},
    {"RefusedConnectionIsReported",
     "127.0.0.1",
     RouterPassword,
     false,
     {},
     0,
     [](const Outcome& o) { expectOneSocketErrorReport(o, 10061); }},
    {"UnresolvableHostIsReported",
     "no-such-router.invalid",
     RouterPassword,
     false,
     {},
     0,
     [](const Outcome& o) { expectOneSocketErrorReport(o, 11001); }},
};

INSTANTIATE_TEST_SUITE_P(Vorlan, VorlanEndToEnd, ::testing::ValuesIn(scenarios),
                         [](const auto& info) { return std::string(info.param.name); });

// Asking Vorlan for help, its version, or giving it anything else never reaches the router:
// with a valid Draytek.db beside it and the router listening, the first connection the
// router sees afterwards is the test's own.
TEST(VorlanCommandLineEndToEnd, ArgumentsNeverConnect)
{
    if (!halvorn::test::insideOwnNetworkNamespace()) {
        halvorn::test::runCurrentTestInOwnNetworkNamespace(120000);
        return;
    }
    ASSERT_FALSE(binDir().isEmpty()) << "HALVORN_BIN_DIR is not set";
    ASSERT_TRUE(halvorn::test::bringLoopbackUp());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString vorlanPath = dir.filePath(QStringLiteral("Vorlan"));
    ASSERT_TRUE(QFile::copy(binDir() + QStringLiteral("/Vorlan"), vorlanPath));
    QProcess makeDb;
    QProcessEnvironment dbEnv = QProcessEnvironment::systemEnvironment();
    dbEnv.insert(QStringLiteral("E2E_DB_PASSWORD"), RouterPassword);
    makeDb.setProcessEnvironment(dbEnv);
    makeDb.start(
        binDir() + QStringLiteral("/make-draytek-db"),
        {"--folder", dir.path(), "--host", "127.0.0.1", "--password-env", "E2E_DB_PASSWORD"});
    ASSERT_TRUE(makeDb.waitForFinished(30000));
    ASSERT_EQ(makeDb.exitCode(), 0) << makeDb.readAllStandardError().toStdString();

    QProcess sim;
    QProcessEnvironment simEnv = QProcessEnvironment::systemEnvironment();
    simEnv.insert(QStringLiteral("ROUTER_SIM_PASSWORD"), RouterPassword);
    sim.setProcessEnvironment(simEnv);
    sim.start(binDir() + QStringLiteral("/router-sim"),
              {"--listen", "127.0.0.1", "--port", "23", "--once", "--timeout-ms", "60000"});
    while (!sim.canReadLine())
        ASSERT_TRUE(sim.waitForReadyRead(10000)) << "router-sim did not start listening";
    ASSERT_EQ(sim.readLine().trimmed(), "listening 127.0.0.1:23");

    const struct
    {
        const char* name;
        QStringList arguments;
        int exitCode;
        const char* stdoutHas; // nullptr: standard output stays empty
        const char* stderrHas;
    } cases[] = {
        {"help", {"--help"}, 0, "Estado de saída:", nullptr},
        {"short help", {"-h"}, 0, "Utilização: Vorlan", nullptr},
        {"version", {"--version"}, 0, "Vorlan 1.", nullptr},
        {"stray word", {"now"}, ExitUsage, nullptr, "argumento não reconhecido: now"},
        {"unknown option", {"--reboot"}, ExitUsage, nullptr, "Utilização: Vorlan"},
        {"help and more", {"--help", "now"}, ExitUsage, nullptr, "argumento não reconhecido"},
    };
    for (const auto& c : cases) {
        QProcess vorlan;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HALVORN_LOG_STDERR"), QStringLiteral("1"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        vorlan.setProcessEnvironment(env);
        vorlan.start(vorlanPath, c.arguments);
        ASSERT_TRUE(vorlan.waitForFinished(30000)) << c.name;
        const std::string out = vorlan.readAllStandardOutput().toStdString();
        const std::string err = vorlan.readAllStandardError().toStdString();
        EXPECT_EQ(vorlan.exitStatus(), QProcess::NormalExit) << c.name;
        EXPECT_EQ(vorlan.exitCode(), c.exitCode) << c.name;
        if (c.stdoutHas) {
            EXPECT_THAT(out, HasSubstr(c.stdoutHas)) << c.name;
        } else {
            EXPECT_EQ(out, "") << c.name;
        }
        if (c.stderrHas) {
            EXPECT_THAT(err, HasSubstr(c.stderrHas)) << c.name;
        } else {
            EXPECT_EQ(err, "") << c.name; // not even a log line: nothing was read
        }
    }

    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, 23);
    ASSERT_TRUE(probe.waitForConnected(10000));
    while (!sim.canReadLine())
        ASSERT_TRUE(sim.waitForReadyRead(10000)) << "router-sim did not see the probe";
    const std::string first = sim.readLine().trimmed().toStdString();
    EXPECT_THAT(first, StartsWith("[1] ")) << "an earlier connection";
    EXPECT_THAT(
        first,
        HasSubstr(
            QStringLiteral("connected from 127.0.0.1:%1").arg(probe.localPort()).toStdString()))
        << "the first connection was not the probe";
    probe.disconnectFromHost();
    ASSERT_TRUE(sim.waitForFinished(30000));
    EXPECT_EQ(sim.exitCode(), ExitClientLeft);
}

} // namespace
