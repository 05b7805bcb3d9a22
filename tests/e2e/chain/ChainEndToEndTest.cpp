// From a router failure to a report, with every program real: Vorlan logs into router-sim,
// which answers "Bad login, access denied"; Vorlan hands that to Mendwell, which a private
// session bus starts on demand from the build tree's service file, with its registry and
// data folder in temporary folders. With "Show" unset the report ends in the store; with
// "Show" at 1 the error dialog's "Enviar relatório de erros" delivers it to report-sink.
//
// Each test runs in a user and network namespace of its own (the binary starts itself again
// under `unshare -rn` for that one test): port 23 is free and only loopback exists. Vorlan's
// real timers run (5 s of router silence before each answer), so a case takes about 15 s.
#include "support/NetworkNamespace.h"
#include "support/PrivateBus.h"
#include "support/ProcessWait.h"
#include "support/ServiceWindows.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <csignal>
#include <gmock/gmock.h>
#include <iostream>
#include <memory>
#include <poll.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

using halvorn::test::PrivateBus;
using halvorn::test::waitForExit;
using halvorn::test::WindowWatcher;

namespace {

const QString RouterPassword = QStringLiteral("Router-Pass-1");
const QString WrongPassword = QStringLiteral("Wrong-Pass-1"); // what Draytek.db holds
const QString KeyDir = QStringLiteral("HKEY_LOCAL_MACHINE/SOFTWARE/Halvorn/Shared/Mendwell");
// The description Vorlan reports for the router's "Bad" answer, line breaks included.
const QString Description =
    QStringLiteral("Description = Router Says: \r\nBad login, access denied\r\n");
const QString SentBox = QStringLiteral("O Relatório de Erros foi enviado com sucesso!");
constexpr int WaitMs = 60000;     // for any one step; Vorlan itself gives up after 60 s
constexpr int ExitClientLeft = 1; // router-sim: the client left without "sys reboot"

QString binDir()
{
    return qEnvironmentVariable("HALVORN_BIN_DIR");
}

// Waits for a process that is not our child to end, without polling: a pidfd becomes

// The line a process prints first, read before the next step depends on it.
QByteArray firstLine(QProcess& process)
{
    while (!process.canReadLine())
        if (!process.waitForReadyRead(WaitMs))
            return {};
    return process.readLine().trimmed();
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class ChainEndToEnd : public ::testing::Test
{
protected:
    static bool inside() { return halvorn::test::insideOwnNetworkNamespace(); }

    void TearDown() override
    {
        if (!inside())
            return;
        for (QProcess* p : {&vorlan, &sim, &sink}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished();
            }
        }
        // The service outlives its last client by 60 s; it must not outlive the test.
        if (bus && bus->isRunning()) {
            const QDBusReply<uint> pid =
                watcherBus.interface()->servicePid(QStringLiteral("Mendwell.General"));
            if (pid.isValid() && pid.value() != 0) {
                ::kill(static_cast<pid_t>(pid.value()), SIGTERM);
                waitForExit(static_cast<pid_t>(pid.value()), 10000);
            }
            QDBusConnection::disconnectFromBus(QStringLiteral("watcher"));
        }
        bus.reset();
    }

    // Everything up to a running Vorlan: report-sink on a free port named in "ReportServer",
    // "Show" as given (nullptr: no value), a bus that activates the built Mendwell,
    // router-sim --bad-reply on 127.0.0.1:23, and a staged Vorlan with its Draytek.db.
    void startChain(const QByteArray* show)
    {
        ASSERT_FALSE(binDir().isEmpty()) << "HALVORN_BIN_DIR is not set";
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("HALVORN_DBUS_SERVICES"));
        ASSERT_TRUE(halvorn::test::bringLoopbackUp());
        ASSERT_TRUE(registry.isValid() && appData.isValid() && work.isValid());

        sink.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sink.start(
            binDir() + QStringLiteral("/report-sink"),
            {"--listen", "127.0.0.1", "--port", "0", "--count", "1", "--output", sinkPath()});
        const QByteArray listening = firstLine(sink);
        const QRegularExpressionMatch port =
            QRegularExpression(QStringLiteral("^listening 127\\.0\\.0\\.1:(\\d+)$"))
                .match(QString::fromUtf8(listening));
        ASSERT_TRUE(port.hasMatch()) << "report-sink said: " << listening.toStdString();
        sinkPort = port.captured(1);

        const QString key = registry.filePath(KeyDir);
        ASSERT_TRUE(QDir().mkpath(key));
        writeFile(key + QStringLiteral("/ReportServer"), "127.0.0.1:" + sinkPort.toUtf8());
        if (show)
            writeFile(key + QStringLiteral("/Show"), *show);

        // A display (offscreen) in both cases, so that storing comes from "Show" alone.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HALVORN_REGISTRY_ROOT"), registry.path());
        env.insert(QStringLiteral("HALVORN_COMMON_APPDATA"), appData.path());
        env.insert(QStringLiteral("HALVORN_TEST_HOOKS"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        bus = std::make_unique<PrivateBus>(qEnvironmentVariable("HALVORN_DBUS_SERVICES"), env);
        ASSERT_TRUE(bus->isRunning()) << bus->error().toStdString();
        watcherBus = QDBusConnection::connectToBus(bus->address(), QStringLiteral("watcher"));
        ASSERT_TRUE(watcherBus.connect(QString(), QStringLiteral("/Test"),
                                       QStringLiteral("Mendwell.Test"), QStringLiteral("Shown"),
                                       &windows, SLOT(onShown(QString, QString))));

        // Vorlan as the settings dialog leaves it: Draytek.db beside the program.
        const QString vorlanPath = work.filePath(QStringLiteral("Vorlan"));
        ASSERT_TRUE(QFile::copy(binDir() + QStringLiteral("/Vorlan"), vorlanPath));
        QProcess makeDb;
        QProcessEnvironment dbEnv = QProcessEnvironment::systemEnvironment();
        dbEnv.insert(QStringLiteral("E2E_DB_PASSWORD"), WrongPassword);
        makeDb.setProcessEnvironment(dbEnv);
        makeDb.start(
            binDir() + QStringLiteral("/make-draytek-db"),
            {"--folder", work.path(), "--host", "127.0.0.1", "--password-env", "E2E_DB_PASSWORD"});
        ASSERT_TRUE(makeDb.waitForFinished(WaitMs));
        ASSERT_EQ(makeDb.exitCode(), 0) << makeDb.readAllStandardError().toStdString();

        QProcessEnvironment simEnv = QProcessEnvironment::systemEnvironment();
        simEnv.insert(QStringLiteral("ROUTER_SIM_PASSWORD"), RouterPassword);
        sim.setProcessEnvironment(simEnv);
        sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim.start(binDir() + QStringLiteral("/router-sim"),
                  {"--listen", "127.0.0.1", "--port", "23", "--once", "--bad-reply", "--timeout-ms",
                   QString::number(2 * WaitMs)});
        ASSERT_EQ(firstLine(sim), "listening 127.0.0.1:23");

        QProcessEnvironment vorlanEnv = QProcessEnvironment::systemEnvironment();
        vorlanEnv.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
        vorlanEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), work.path());
        vorlanEnv.insert(QStringLiteral("HALVORN_LOG_STDERR"), QStringLiteral("1"));
        vorlan.setProcessEnvironment(vorlanEnv);
        vorlan.setWorkingDirectory(QStringLiteral("/")); // Draytek.db is found beside it
        vorlan.start(vorlanPath, {});
        ASSERT_TRUE(vorlan.waitForStarted()) << vorlan.errorString().toStdString();
    }

    // Waits on the event loop (the watcher's signals arrive through it) until `process` ends.
    static void waitUntilEnded(QProcess& process, const char* name)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        QSignalSpy ended(&process, &QProcess::finished);
        ASSERT_TRUE(ended.wait(WaitMs)) << name << " did not end";
    }

    // Vorlan and router-sim have ended as after a refused login; prints what they said.
    void expectVorlanEndedAfterTheBadReply()
    {
        ASSERT_NO_FATAL_FAILURE(waitUntilEnded(vorlan, "Vorlan"));
        ASSERT_NO_FATAL_FAILURE(waitUntilEnded(sim, "router-sim"));
        const QString log = QString::fromUtf8(vorlan.readAllStandardError());
        const QString transcript = QString::fromUtf8(sim.readAllStandardOutput());
        std::cout << "--- Vorlan\n"
                  << log.toStdString() << "--- router-sim\n"
                  << transcript.toStdString() << std::flush;
        EXPECT_EQ(vorlan.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(vorlan.exitCode(), 1); // the router was not restarted
        EXPECT_EQ(sim.exitCode(), ExitClientLeft);
        EXPECT_THAT(transcript.toStdString(), ::testing::HasSubstr("Bad login, access denied"));
        EXPECT_FALSE(log.contains(WrongPassword) || transcript.contains(WrongPassword));
    }

    // Waits until the service shows a window of `kind` whose text starts with `text`.
    void waitForWindow(const QString& kind, const QString& text)
    {
        ASSERT_TRUE(windows.waitFor(kind, text, WaitMs))
            << "no " << kind.toStdString() << " \"" << text.toStdString() << "\"";
    }

    // Presses a button through the service's test hooks; true when it was there to press.
    bool press(const QString& method, const QVariantList& arguments = {})
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("Mendwell.General"),
                                                           QStringLiteral("/Test"),
                                                           QStringLiteral("Mendwell.Test"), method);
        call.setArguments(arguments);
        const QDBusMessage reply = watcherBus.call(call);
        return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
    }

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    QString sinkPath() const { return work.filePath(QStringLiteral("received.txt")); }
    QString storePath() const { return appData.filePath(QStringLiteral("Zozo07/ErrorReport.txt")); }

    QTemporaryDir registry;
    QTemporaryDir appData;
    QTemporaryDir work;
    QString sinkPort;
    std::unique_ptr<PrivateBus> bus;
    QDBusConnection watcherBus{QString()};
    WindowWatcher windows;
    QProcess sink;
    QProcess sim;
    QProcess vorlan;
};

// Every local time stamp in `format` from `from` to `to` (a second of slack at the end).
QList<QByteArray> stampsBetween(const QDateTime& from, const QDateTime& to, const QString& format)
{
    QList<QByteArray> out;
    for (QDateTime t = from; t <= to.addSecs(1); t = t.addSecs(1)) {
        const QByteArray s = t.toString(format).toLatin1();
        if (!out.contains(s))
            out.append(s);
    }
    return out;
}

TEST_F(ChainEndToEnd, WithShowUnsetTheRouterFailureIsStored)
{
    if (!inside()) {
        halvorn::test::runCurrentTestInOwnNetworkNamespace(4 * WaitMs);
        return;
    }
    const QDateTime before = QDateTime::currentDateTime();
    ASSERT_NO_FATAL_FAILURE(startChain(nullptr));
    ASSERT_NO_FATAL_FAILURE(expectVorlanEndedAfterTheBadReply());
    const QDateTime after = QDateTime::currentDateTime();

    // Vorlan's call returns once the record is in the store. Eight lines, CR LF, the line
    // breaks inside the description turned into spaces.
    const QByteArray store = fileBytes(storePath());
    const QByteArray record = "\r\n--- Error Report ---\r\n"
                              "Halvorn Software\r\nVorlan\r\nMain\r\nMain\r\n"
                              "Description = Router Says:   Bad login, access denied  \r\n";
    bool matched = false;
    for (const QByteArray& stamp : stampsBetween(before, after, QStringLiteral("yyyy-MM-dd HH:mm")))
        matched = matched || store == record + stamp + "\r\n";
    EXPECT_TRUE(matched) << "store: " << store.toStdString();
    EXPECT_TRUE(windows.shown.isEmpty()) << "no dialog with \"Show\" unset";
    EXPECT_TRUE(fileBytes(sinkPath()).isEmpty()) << "nothing was sent";
}

TEST_F(ChainEndToEnd, WithShowOnTheErrorDialogSendsTheRouterFailureToTheReportServer)
{
    if (!inside()) {
        halvorn::test::runCurrentTestInOwnNetworkNamespace(4 * WaitMs);
        return;
    }
    const QByteArray one = "1";
    ASSERT_NO_FATAL_FAILURE(startChain(&one));

    ASSERT_NO_FATAL_FAILURE(waitForWindow(QStringLiteral("frmMsg"), Description));
    const QDateTime before = QDateTime::currentDateTime();
    ASSERT_TRUE(press(QStringLiteral("Send"), {Description})) << "\"Enviar relatório de erros\"";
    // The send window makes its attempt 3 s after it opens; the box says how it went.
    ASSERT_NO_FATAL_FAILURE(waitForWindow(QStringLiteral("MessageBox"), SentBox));
    const QDateTime after = QDateTime::currentDateTime();
    ASSERT_TRUE(press(QStringLiteral("Close"), {SentBox})) << "OK on the box";
    ASSERT_TRUE(press(QStringLiteral("CloseSendWindow"))) << "\"Fechar\"";

    // Closing the send window closes the dialog, which ends Vorlan's call, and the
    // connection, which makes report-sink record the report.
    ASSERT_NO_FATAL_FAILURE(expectVorlanEndedAfterTheBadReply());
    ASSERT_NO_FATAL_FAILURE(waitUntilEnded(sink, "report-sink"));
    EXPECT_EQ(sink.exitCode(), 0);

    const QByteArray received = fileBytes(sinkPath());
    std::cout << "--- report-sink\n" << received.toStdString() << std::flush;
    const qsizetype headerEnd = received.indexOf('\n');
    ASSERT_GT(headerEnd, 0) << received.toStdString();
    QByteArray message = received.mid(headerEnd + 1);
    if (message.endsWith('\n'))
        message.chop(1); // the line break that ends the record
    const passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    bool matched = false;
    for (const QByteArray& stamp :
         stampsBetween(before, after, QStringLiteral("yyyy-MM-dd HH:mm:ss")))
        matched = matched || message == stamp + '#' + pw->pw_name +
                                            "#Halvorn Software#Vorlan#Main#Main#"
                                            "Description = Router Says: \r\n"
                                            "Bad login, access denied\r\n#";
    EXPECT_TRUE(matched) << "received: " << received.toStdString();
    EXPECT_THAT(received.left(headerEnd).toStdString(),
                ::testing::EndsWith(" " + std::to_string(message.size())))
        << "the header's byte count";
    EXPECT_FALSE(QFile::exists(storePath())) << "a report shown is not stored";
}

} // namespace

#include "ChainEndToEndTest.moc"
