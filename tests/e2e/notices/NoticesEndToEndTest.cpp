// The real Mendwell, started by a private session bus on demand, shows its connection
// notices on an Xvfb screen managed by openbox, for db-client (the database program's
// stand-in) or for calls the test makes itself. The service's test hooks report each
// notice's steps and click its labels.
#include "report_client/ReportClient.h"
#include "support/PrivateBus.h"
#include "support/ProcessWait.h"
#include "support/Recorders.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <tuple>

using namespace halvorn;
using namespace halvorn::test;

namespace {

// TearDown asks the bus which process owns this name and stops it, because the bus starts the
// service on demand and this fixture has no QProcess for it.
const QString Service = QStringLiteral("Mendwell.General");

// The Notice(window, state, text) signals of the service's test hooks.
class NoticeWatcher : public QObject
{
    Q_OBJECT
public:
    // Every Notice signal received, in arrival order. waitFor scans the whole list, so a step
    // reported before a wait began still satisfies it.
    QList<std::tuple<QString, QString, QString>> seen;
signals:
    // Emitted after each append so that the QSignalSpy inside waitFor wakes up and scans again.
    void changed();
public slots:
    // SetUp connects this slot by its string signature, and it runs only while this thread's event
    // loop runs, as it does inside the spies' waits.
    void onNotice(const QString& window, const QString& state, const QString& text)
    {
        seen.append({window, state, text});
        emit changed();
    }

public:
    // Waits until `window` has reported `state` (with exactly `text` when given).
    bool waitFor(const QString& window, const QString& state, const QString& text = {},
                 int timeoutMs = 20000)
    {
        // spy.wait runs the event loop, and that loop delivers the D-Bus signals to onNotice, so
        // `seen` only grows during that wait.
        QSignalSpy spy(this, &NoticeWatcher::changed);
        // One deadline covers every wait in the loop, so unrelated notices cannot stretch the
        // total. With 20000 ms and a non-matching notice at 15 s, the next wait gets about 5 s.
        const QDeadlineTimer deadline(timeoutMs);
        // An empty `text` matches any text, so waitFor("frmSQL", "minimised") accepts the step
        // whatever its text is.
        const auto found = [&] {
            for (const auto& [w, s, t] : seen)
                if (w == window && s == state && (text.isEmpty() || t == text))
                    return true;
            return false;
        };
        // Returns false when the deadline has passed or when a wait ends with no new notice.
        while (!found())
            if (deadline.hasExpired() || !spy.wait(int(deadline.remainingTime())))
                return false;
        return true;
    }
};

// Waits for a line on a process's standard output; the lines read so far are kept.
bool waitForLine(QProcess& process, QStringList& lines, const QString& line, int timeoutMs = 20000)
{
    // The spy is created before the first read, so output that arrives while lines are being
    // checked still ends a later wait.
    QSignalSpy spy(&process, &QProcess::readyReadStandardOutput);
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Takes only whole lines and leaves a partial line buffered until its newline arrives.
        // `lines` belongs to the caller and grows across calls, so a line read during an earlier
        // call still satisfies a later one.
        while (process.canReadLine())
            lines << QString::fromLocal8Bit(process.readLine()).trimmed();
        // The whole trimmed line must match exactly. A line that only contains `line` does not
        // count.
        if (lines.contains(line))
            return true;
        if (deadline.hasExpired() || !spy.wait(int(deadline.remainingTime())))
            return false;
    }
}

// Each test gets its own Xvfb display, openbox, private session bus and temporary registry and
// common-appdata folders, so tests share no windows, names or stored reports.
class NoticesEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        // The test is skipped rather than failed when the display tools are not on PATH.
        if (xvfb.isEmpty() || openbox.isEmpty())
            GTEST_SKIP() << "needs Xvfb and openbox (scripts/setup.sh installs them)";

        // Xvfb picks a free display and writes its number to standard output.
        m_x.start(xvfb,
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                   QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                   QStringLiteral("tcp")});
        QStringList xLines;
        QSignalSpy xOut(&m_x, &QProcess::readyReadStandardOutput);
        ASSERT_TRUE(m_x.waitForStarted(10000));
        // canReadLine covers a display number that is already buffered. Otherwise this waits up to
        // 20 s for Xvfb's first output.
        ASSERT_TRUE(m_x.canReadLine() || xOut.wait(20000)) << "Xvfb gave no display";
        // With "-displayfd 1" the number comes without a colon. For example "5" becomes ":5".
        display = QStringLiteral(":") + QString::fromLatin1(m_x.readLine()).trimmed();

        QProcessEnvironment xEnv = QProcessEnvironment::systemEnvironment();
        xEnv.insert(QStringLiteral("DISPLAY"), display);
        m_wm.setProcessEnvironment(xEnv);
        // openbox runs the start-up command once it manages the screen.
        m_wm.start(openbox, {QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
                             QStringLiteral("echo openbox-ready")});
        // The start-up echo appears only once openbox manages the screen. The first test needs a
        // window manager to minimise the caller's window.
        QStringList wmLines;
        ASSERT_TRUE(waitForLine(m_wm, wmLines, QStringLiteral("openbox-ready")))
            << "openbox did not start";

        // Starts from the X environment, then adds temporary folders for the registry and the
        // stored reports, turns the test hooks on and forces xcb, so Qt draws on Xvfb even when
        // the host has Wayland.
        QProcessEnvironment env = xEnv;
        env.insert(QStringLiteral("HALVORN_REGISTRY_ROOT"), m_registry.path());
        env.insert(QStringLiteral("HALVORN_COMMON_APPDATA"), m_appData.path());
        env.insert(QStringLiteral("HALVORN_TEST_HOOKS"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // The environment is handed to PrivateBus together with the service files named by
        // HALVORN_DBUS_SERVICES.
        bus = std::make_unique<PrivateBus>(qEnvironmentVariable("HALVORN_DBUS_SERVICES"), env);
        ASSERT_TRUE(bus->isRunning()) << bus->error().toStdString();
        clientEnv = env;
        // db-client and the service must share this bus, so only the client's environment gets its
        // address.
        clientEnv.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
        // The connection gets a name so that TearDown can close it by that name.
        watcherBus = QDBusConnection::connectToBus(bus->address(), QStringLiteral("watcher"));
        // An empty service matches any sender. The service has no owner yet, because it starts
        // only when something first calls it.
        ASSERT_TRUE(watcherBus.connect(QString(), QStringLiteral("/Test"),
                                       QStringLiteral("Mendwell.Test"), QStringLiteral("Notice"),
                                       &notices, SLOT(onNotice(QString, QString, QString))));
    }
    // Stops things in the reverse order of SetUp: db-client, then the service, then the bus
    // connections and the bus, and the X programs last.
    void TearDown() override
    {
        if (dbClient.state() != QProcess::NotRunning) {
            dbClient.kill();
            dbClient.waitForFinished(10000);
        }
        if (bus) {
            // The reply is invalid or 0 when nobody owns the name, for example when the service
            // was never started.
            const QDBusReply<uint> pid = watcherBus.interface()->servicePid(Service);
            if (pid.isValid() && pid.value() != 0) {
                ::kill(static_cast<pid_t>(pid.value()), SIGTERM);
                waitForExit(static_cast<pid_t>(pid.value()), 10000);
            }
            QDBusConnection::disconnectFromBus(QStringLiteral("watcher"));
            // Drops the connection with this prefix plus the bus address as well, so no connection
            // from this process outlives the bus.
            QDBusConnection::disconnectFromBus(QStringLiteral("halvorn-report-") + bus->address());
            bus.reset();
        }
        // openbox first, then the X server it draws on. Each gets 10 s after SIGTERM before it is
        // killed.
        for (QProcess* p : {&m_wm, &m_x})
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(10000))
                    p->kill();
                p->waitForFinished(10000);
            }
    }

    void startDbClient(const QStringList& args)
    {
        dbClient.setProcessEnvironment(clientEnv);
        // The program path comes from HALVORN_DB_CLIENT, and the environment includes the private
        // bus address.
        dbClient.start(qEnvironmentVariable("HALVORN_DB_CLIENT"), args);
        ASSERT_TRUE(dbClient.waitForStarted(10000)) << dbClient.errorString().toStdString();
    }
    bool clickNotice(const QString& label)
    {
        // A blocking call to the test hook that clicks the notice label with this text.
        const QDBusMessage reply =
            watcherBus.call(QDBusMessage::createMethodCall(Service, QStringLiteral("/Test"),
                                                           QStringLiteral("Mendwell.Test"),
                                                           QStringLiteral("ClickNotice"))
                            << label);
        // An error reply carries no arguments, so value(0) is an invalid QVariant and gives false.
        // The first test relies on this once no notice is loaded.
        return reply.arguments().value(0).toBool();
    }
    QString storedReports() const
    {
        QFile f(m_appData.filePath(QStringLiteral("Zozo07/ErrorReport.txt")));
        // Read as Latin-1. A missing file gives an empty string.
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
    }

    QString display;
    std::unique_ptr<PrivateBus> bus;
    QProcessEnvironment clientEnv;
    // A QDBusConnection cannot be built without a name. This empty one is replaced in SetUp by the
    // named "watcher" connection.
    QDBusConnection watcherBus{QString()};
    NoticeWatcher notices;
    QProcess dbClient;
    // Every line db-client has printed so far, kept for the whole test so that later waits and the
    // final checks see earlier lines.
    QStringList clientLines;

private:
    QProcess m_x;
    QProcess m_wm;
    QTemporaryDir m_registry;
    QTemporaryDir m_appData;
};

TEST_F(NoticesEndToEndTest, TheNoticeAnimatesMinimisesBothWindowsCancelsAndGoesAtShutdown)
{
    startDbClient({QStringLiteral("--reconnect-ms"), QStringLiteral("0"),
                   QStringLiteral("--outcome"), QStringLiteral("ok")});
    ASSERT_TRUE(waitForLine(dbClient, clientLines, QStringLiteral("SQLReconnectShow")))
        << clientLines.join('\n').toStdString();
    ASSERT_TRUE(notices.waitFor("frmSQL", "shown", "A tentar ligar"));
    // The animated step is awaited with its exact text, which proves the text changes after the
    // notice is shown.
    ASSERT_TRUE(notices.waitFor("frmSQL", "animated", "A tentar ligar...."));

    ASSERT_TRUE(clickNotice(QStringLiteral("Minimizar")));
    EXPECT_TRUE(notices.waitFor("frmSQL", "minimised"));
    // The "minimised" line comes from db-client itself, so the click reached the caller's window
    // as well as the notice.
    EXPECT_TRUE(waitForLine(dbClient, clientLines, QStringLiteral("minimised")))
        << "the caller's window is minimised by the window manager";

    ASSERT_TRUE(clickNotice(QStringLiteral("Cancelar")));
    ASSERT_TRUE(waitForLine(dbClient, clientLines, QStringLiteral("SQLCancelConnection")));
    // A cancelled reconnection ends in Shutdown and the disconnected notice.
    ASSERT_TRUE(notices.waitFor("frmSQL", "unloaded"));
    ASSERT_TRUE(notices.waitFor("frmSQLBad", "shown", "Desligado."));
    // The notice is not clicked here, so this checks that it unloads on its own within 20 s.
    ASSERT_TRUE(notices.waitFor("frmSQLBad", "unloaded", {}, 20000)) << "closes by itself";
    EXPECT_TRUE(waitForLine(dbClient, clientLines, QStringLiteral("done")));
    ASSERT_TRUE(dbClient.state() == QProcess::NotRunning || dbClient.waitForFinished(20000));
    EXPECT_EQ(dbClient.exitCode(), 0);
    EXPECT_TRUE(clientLines.contains(QStringLiteral("SQLReconnectShowBad")))
        << clientLines.join('\n').toStdString();
    // By now the reconnect notice has unloaded, so the hook answers false.
    EXPECT_FALSE(clickNotice(QStringLiteral("Minimizar"))) << "no reconnect notice is loaded";
}

TEST_F(NoticesEndToEndTest, ACallerHangingInItsCancelDoesNotHoldUpAnotherClientsReport)
{
    startDbClient({QStringLiteral("--reconnect-ms"), QStringLiteral("0"),
                   QStringLiteral("--hang-in-cancel")});
    ASSERT_TRUE(notices.waitFor("frmSQL", "shown"));
    // The click is not waited for here: a service that blocked in the caller's cancel would
    // still be inside this click when the report below arrives.
    const QDBusPendingCall click =
        watcherBus.asyncCall(QDBusMessage::createMethodCall(Service, QStringLiteral("/Test"),
                                                            QStringLiteral("Mendwell.Test"),
                                                            QStringLiteral("ClickNotice"))
                             << QStringLiteral("Cancelar"));
    ASSERT_TRUE(waitForLine(dbClient, clientLines, QStringLiteral("SQLCancelConnection")));

    // The caller never answers its cancel. A report stored meanwhile (no "Show" setting)
    // must come back well before a blocked call could have timed out on the bus (25 s).
    std::unique_ptr<QThread> reporter(QThread::create([] {
        RecordingLog log;
        BusReportService(log).report({"App", "Mod", "Cls", "Proc", "while a caller hangs"});
    }));
    reporter->start();
    EXPECT_TRUE(reporter->wait(15000)) << "the report waited behind the hung caller";
    // The report is written to ErrorReport.txt under the temporary common-appdata folder.
    EXPECT_TRUE(storedReports().contains(QStringLiteral("while a caller hangs")));
    EXPECT_EQ(dbClient.state(), QProcess::Running) << "the caller still hangs";
    ASSERT_TRUE(notices.waitFor("frmSQL", "animated")) << "the notice still runs";
    // A second, longer wait, so the QThread is not destroyed while it still runs if the first wait
    // ran out.
    reporter->wait(30000);
    // Copied because waitForFinished is not a const member and `click` is const.
    QDBusPendingCall(click).waitForFinished();
    EXPECT_FALSE(click.isError()) << click.error().message().toStdString();
}

TEST_F(NoticesEndToEndTest, AMissingOrDepartedWindowObjectNeverTakesTheServiceDown)
{
    // A separate connection, so this caller can leave the bus later while the watcher stays.
    QDBusConnection caller =
        QDBusConnection::connectToBus(bus->address(), QStringLiteral("caller"));
    const QDBusMessage created = caller.call(QDBusMessage::createMethodCall(
        Service, QStringLiteral("/"), QStringLiteral("Mendwell.Factory"),
        QStringLiteral("Create")));
    ASSERT_EQ(created.type(), QDBusMessage::ReplyMessage) << created.errorMessage().toStdString();
    const QString general = created.arguments().value(0).value<QDBusObjectPath>().path();
    QDBusMessage show = QDBusMessage::createMethodCall(
        Service, general, QStringLiteral("Mendwell.General"), QStringLiteral("SQLReconnectShow"));
    // The window argument is an object path where nothing is registered.
    show << QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusObjectPath("/Nothing"))));
    ASSERT_EQ(caller.call(show).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(notices.waitFor("frmSQL", "shown"));

    // No object at that path: both clicks only minimise the notice.
    EXPECT_TRUE(clickNotice(QStringLiteral("Minimizar")));
    EXPECT_TRUE(clickNotice(QStringLiteral("Cancelar")));
    // The caller leaves the bus: the clicks reach nobody.
    QDBusConnection::disconnectFromBus(QStringLiteral("caller"));
    EXPECT_TRUE(clickNotice(QStringLiteral("Minimizar")));
    EXPECT_TRUE(clickNotice(QStringLiteral("Cancelar")));

    // The service is still there and the notice still animates.
    const QDBusMessage again = watcherBus.call(QDBusMessage::createMethodCall(
        Service, QStringLiteral("/"), QStringLiteral("Mendwell.Factory"),
        QStringLiteral("Create")));
    EXPECT_EQ(again.type(), QDBusMessage::ReplyMessage) << again.errorMessage().toStdString();
    // Cleared, so only an animation step reported after the clicks counts.
    notices.seen.clear();
    EXPECT_TRUE(notices.waitFor("frmSQL", "animated"));
}

} // namespace

#include "NoticesEndToEndTest.moc"
