// The built Mendwell, started by a private session bus on demand (D-Bus activation through
// the build tree's service file), with its registry and data folder in temporary folders.
#include "service/core/ReportStore.h"
#include "service/transmission/ReportStoreReader.h"

#include "platform/TextCodec.h"
#include "report_client/ReportClient.h"
#include "service/system/UserName.h"
#include "support/PrivateBus.h"
#include "support/ProcessWait.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"
#include "support/ReportServerProcess.h"
#include "support/ServiceWindows.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace halvorn;
using namespace halvorn::test;

namespace {

// Drives the built service end to end on a private D-Bus session bus that starts it on the first
// call, with its registry and data folder redirected to temporary folders through environment
// variables. MendwellTest owns the bus and a watcher connection whose Shown signals from the test
// hooks fill a WindowWatcher. It has helpers to write the Show value, read the report store and
// answer windows, and tests report in-process, from threads or from separate client processes.
// PendingReportsEndToEnd adds a report-sink process for the window that offers stored reports, and
// ReportServerEndToEnd adds a real report server receiving what the service sends.
const QString KeyDir = QStringLiteral("HKEY_LOCAL_MACHINE/SOFTWARE/Halvorn/Shared/Mendwell");

// The QTemporaryDir members are created for each fixture instance, so every test gets an empty
// registry and an empty data folder.
class MendwellTest : public ::testing::Test
{
protected:
    // The service gets the offscreen Qt platform by default, so its windows can be shown and
    // closed without a screen.
    void SetUp() override { ASSERT_TRUE(startBus(true)); }
    void TearDown() override { stopBus(); }

    bool startBus(bool display)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HALVORN_REGISTRY_ROOT"), registry.path());
        env.insert(QStringLiteral("HALVORN_COMMON_APPDATA"), appData.path());
        env.insert(QStringLiteral("HALVORN_TEST_HOOKS"), QStringLiteral("1"));
        // The display variables are always removed so the service never reaches a real screen;
        // only display == true puts back the offscreen platform.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (display)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The client environment is copied before the bus address is known, and the address is
        // added below so client processes join this private bus.
        clientEnv = env;
        bus = std::make_unique<PrivateBus>(qEnvironmentVariable("HALVORN_DBUS_SERVICES"), env);
        if (!bus->isRunning()) {
            ADD_FAILURE() << bus->error().toStdString();
            return false;
        }
        clientEnv.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
        // A named connection, so stopBus can drop it and a later startBus in the same test can
        // reuse the name.
        watcherBus = QDBusConnection::connectToBus(bus->address(), QStringLiteral("watcher"));
        // Shown signals from any sender on /Test go to windows.onShown; the return value tells
        // whether that subscription was made.
        return watcherBus.connect(QString(), QStringLiteral("/Test"),
                                  QStringLiteral("Mendwell.Test"), QStringLiteral("Shown"),
                                  &windows, SLOT(onShown(QString, QString)));
    }
    void stopBus()
    {
        if (!bus)
            return;
        // The service is ended with SIGTERM before the bus it depends on is torn down.
        killService(SIGTERM);
        QDBusConnection::disconnectFromBus(QStringLiteral("watcher"));
        // Drops the connection whose name is built from this bus's address, so a later bus with a
        // new address never meets it.
        QDBusConnection::disconnectFromBus(QStringLiteral("halvorn-report-") + bus->address());
        bus.reset();
    }
    // Ends the running service (if any); true when one was running.
    bool killService(int signal)
    {
        // The bus reports the pid of whoever owns the service name. With no owner the reply is
        // invalid or 0, and nothing is killed.
        const QDBusReply<uint> pid =
            watcherBus.interface()->servicePid(QStringLiteral("Mendwell.General"));
        if (!pid.isValid() || pid.value() == 0)
            return false;
        ::kill(static_cast<pid_t>(pid.value()), signal);
        // Waits up to 10000 ms for that pid to go, so the caller sees the copy gone before it
        // continues.
        waitForExit(static_cast<pid_t>(pid.value()), 10000);
        return true;
    }

    // Writes a key's Show value as a file under the temporary registry. nullptr leaves no file,
    // while an empty array leaves an empty file, and the tests expect these two cases to behave
    // differently.
    void setShow(const QByteArray* value, const QString& keyDir = KeyDir)
    {
        const QString path = registry.filePath(keyDir + QStringLiteral("/Show"));
        QDir().mkpath(registry.filePath(keyDir));
        // Removing the file covers the nullptr case; with a value, the file is rewritten whole.
        QFile::remove(path);
        if (value) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(*value);
        }
    }
    // The store file in the data folder. storeBytes returns an empty array when the file does not
    // exist, and records() then yields none.
    QString storePath() const { return appData.filePath(QStringLiteral("Zozo07/ErrorReport.txt")); }
    QByteArray storeBytes() const
    {
        QFile f(storePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QList<StoredRecord> records() const { return ReportStoreReader::readRecords(storeBytes()); }

    // Waits for the service to show a window with this text, then answers it as a user.
    void closeWhenShown(const QString& kind, const QString& text)
    {
        // Waits 20000 ms for the window. The Close hook then closes the window that shows this
        // text and answers whether one was found.
        ASSERT_TRUE(windows.waitFor(kind, text, 20000)) << "no " << kind.toStdString() << " window";
        const QDBusMessage reply =
            watcherBus.call(QDBusMessage::createMethodCall(
                                QStringLiteral("Mendwell.General"), QStringLiteral("/Test"),
                                QStringLiteral("Mendwell.Test"), QStringLiteral("Close"))
                            << text);
        ASSERT_EQ(reply.arguments().value(0).toBool(), true) << text.toStdString();
    }

    // A report from another thread of this process, which waits in the call meanwhile.
    std::unique_ptr<QThread> reportInThread(const QString& description)
    {
        // The call blocks until the dialog closes, so it runs on its own thread, with its own log
        // and service object, leaving the test thread free to close the dialog.
        std::unique_ptr<QThread> thread(QThread::create([description] {
            RecordingLog log;
            BusReportService(log).report({"App", "Mod", "Cls", "Proc", description});
        }));
        thread->start();
        return thread;
    }
    // Starts the program named by HALVORN_TEST_CLIENT with the private bus environment. It acts
    // count times in the given mode with descriptions "prefix i", and the tests read one "returned
    // <description>" line for each answered report.
    std::unique_ptr<QProcess> client(const QString& mode, int count, const QString& prefix)
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(clientEnv);
        p->start(qEnvironmentVariable("HALVORN_TEST_CLIENT"),
                 {mode, QString::number(count), prefix});
        // Only the start is checked; callers wait for the end themselves.
        EXPECT_TRUE(p->waitForStarted()) << p->errorString().toStdString();
        return p;
    }

    QTemporaryDir registry;
    QTemporaryDir appData;
    QProcessEnvironment clientEnv;
    std::unique_ptr<PrivateBus> bus;
    // Created unconnected and replaced in startBus.
    QDBusConnection watcherBus{QString()};
    WindowWatcher windows;
    // Collects what in-process reports log; a test expects it to stay empty when no report failed.
    RecordingLog log;
};

TEST_F(MendwellTest, TheShowSettingChoosesBetweenStoreAndDialog)
{
    // A value that starts with SREF= refers to another key; toZero and toOne refer to the keys
    // written just below with 0 and 1.
    const QByteArray zero = "0", one = "1", empty = "", toZero = "SREF=HKEY_USERS\\Ref",
                     toOne = "SREF=HKEY_CURRENT_USER\\Ref";
    // The referenced keys are written once; each row then rewrites only the main key's Show value.
    setShow(&zero, QStringLiteral("HKEY_USERS/Ref"));
    setShow(&one, QStringLiteral("HKEY_CURRENT_USER/Ref"));
    const struct
    {
        const char* name;
        const QByteArray* show;
        bool dialog;
    } rows[] = {
        {"Missing", nullptr, false},
        {"Zero", &zero, false},
        {"One", &one, true},
        {"EmptyText", &empty, true},
        {"ReferenceToZero", &toZero, false},
        {"ReferenceToOne", &toOne, true},
    };
    // Counts the rows that stored. For example, after Missing and Zero the store holds 2 records,
    // and after One it still holds 2.
    int stored = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        setShow(row.show);
        // Each row has its own description with a non-ASCII character, so the store's encoding can
        // be checked at the end.
        const QString description = QStringLiteral("Show %1: ç").arg(row.name);
        if (row.dialog) {
            const auto thread = reportInThread(description);
            closeWhenShown(QStringLiteral("frmMsg"), description);
            // The thread only finishes once the dialog is closed, which shows the report call
            // waits for its dialog.
            ASSERT_TRUE(thread->wait(20000)) << "the call ends when its dialog closes";
        } else {
            BusReportService(log).report({"App", "Mod", "Cls", "Proc", description});
            ++stored;
        }
        const QList<StoredRecord> now = records();
        ASSERT_EQ(now.size(), stored);
        if (!row.dialog) {
            EXPECT_EQ(now.last().texts.description, description);
        }
    }
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join('\n').toStdString();
    // The store keeps the character as a single byte rather than as UTF-8, and ends the line with
    // CR LF.
    EXPECT_TRUE(storeBytes().contains("Show Zero: \xe7\r\n"));
}

TEST_F(MendwellTest, AReferenceCycleEndsShowsTheDialogAndIsStoredAsTheRegistrysReport)
{
    const QByteArray toB = "SREF=HKEY_USERS\\B", toA = "SREF=HKEY_USERS\\A";
    setShow(&toB, QStringLiteral("HKEY_USERS/A"));
    setShow(&toA, QStringLiteral("HKEY_USERS/B"));
    // A refers to B, B refers to A, and the main key refers to A, so following the references
    // never reaches a value.
    setShow(&toA);

    const auto thread = reportInThread(QStringLiteral("after a cycle"));
    closeWhenShown(QStringLiteral("frmMsg"), QStringLiteral("after a cycle"));
    ASSERT_TRUE(thread->wait(20000));

    const QList<StoredRecord> now = records();
    // The only record is the one the registry code reports about the cycle, not the caller's
    // report.
    ASSERT_EQ(now.size(), 1);
    EXPECT_EQ(now[0].texts.application, QStringLiteral("Módulo de Registo"));
    EXPECT_EQ(now[0].texts.procedure, QStringLiteral("ObterValorString"));
    EXPECT_TRUE(now[0].texts.description.startsWith(QStringLiteral("Error Number = 5 | ")));
}

TEST_F(MendwellTest, MemoryAndConnectionReportsTouchNeitherRegistryNorStore)
{
    // Any read of this setting would show the ill-formed-path message.
    const QByteArray illFormed = "SREF=";
    // With this value, any read of the setting would open a second window, which the count below
    // rules out.
    setShow(&illFormed);

    // An out-of-memory description gets the fixed MessageBox warning instead of frmMsg.
    const auto thread = reportInThread(QStringLiteral("Run-time error 7: Out of memory"));
    closeWhenShown(QStringLiteral("MessageBox"), QStringLiteral("ATENÇÃO: foi detectada"));
    ASSERT_TRUE(thread->wait(20000));

    // Connection failures, whether written with or without accents and in either case, show
    // nothing and store nothing.
    BusReportService(log).report({"App", "Mod", "Cls", "Proc", QStringLiteral("Falha na Ligação")});
    BusReportService(log).report({"App", "Mod", "Cls", "Proc", "falha na ligacao"});

    ASSERT_EQ(windows.shown.size(), 1) << "only the memory warning";
    EXPECT_FALSE(QFile::exists(storePath()));
    // Not even the store's folder is created.
    EXPECT_FALSE(QDir(appData.filePath("Zozo07")).exists());
}

TEST_F(MendwellTest, TwoClientsGetTwoDialogsAndEachCallEndsWithItsOwn)
{
    const QByteArray one = "1";
    setShow(&one);
    auto first = client("report", 1, "first");
    auto second = client("report", 1, "second");
    QSignalSpy changed(&windows, &WindowWatcher::changed);
    // Waits until both dialogs are open, in whatever order they arrive.
    while (windows.shown.size() < 2)
        ASSERT_TRUE(changed.wait(20000));

    // Closing the second dialog first shows that each call ends with its own dialog, not with the
    // first one opened.
    closeWhenShown(QStringLiteral("frmMsg"), QStringLiteral("second 0"));
    ASSERT_TRUE(second->waitForFinished(20000));
    EXPECT_EQ(second->readAllStandardOutput(), "returned second 0\n");
    EXPECT_EQ(first->state(), QProcess::Running) << "the other dialog is still open";

    closeWhenShown(QStringLiteral("frmMsg"), QStringLiteral("first 0"));
    ASSERT_TRUE(first->waitForFinished(20000));
    EXPECT_EQ(first->readAllStandardOutput(), "returned first 0\n");
    // Reports answered through a dialog store nothing.
    EXPECT_FALSE(QFile::exists(storePath()));
}

TEST_F(MendwellTest, WithoutADisplayAShownReportIsStored)
{
    stopBus();
    // The bus is restarted without the offscreen platform, so the service has no display.
    ASSERT_TRUE(startBus(false));
    const QByteArray one = "1";
    setShow(&one);
    // With Show at 1 and no display, the report is stored instead of shown, and the call returns
    // without any window.
    BusReportService(log).report({"App", "Mod", "Cls", "Proc", "no screen"});
    const QList<StoredRecord> now = records();
    ASSERT_EQ(now.size(), 1);
    EXPECT_EQ(now[0].texts.description, QStringLiteral("no screen"));
    EXPECT_TRUE(windows.shown.isEmpty());
}

// A lock held by another process holds up neither the service nor its caller for good: the
// service goes on answering while the report waits, and the report ends with an error (which
// the caller's client keeps in its log) once the wait's bound has passed.
TEST_F(MendwellTest, AStoreLockHeldElsewhereEndsTheReportWithAnErrorAndNothingWaits)
{
    // The lock file sits next to the store; holding LOCK_EX on it from this process makes the
    // service's own lock wait.
    ASSERT_TRUE(QDir().mkpath(appData.filePath(QStringLiteral("Zozo07"))));
    const int holder =
        ::open(QFile::encodeName(appData.filePath(QStringLiteral("Zozo07/ErrorReport.lock"))),
               O_RDWR | O_CREAT, 0660);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    const auto make = [&] {
        return watcherBus.call(QDBusMessage::createMethodCall(
                                   QStringLiteral("Mendwell.General"), QStringLiteral("/"),
                                   QStringLiteral("Mendwell.Factory"), QStringLiteral("Create")),
                               QDBus::Block, 20000);
    };
    // Create returns the object path that the Report call is sent to.
    const QString path = make().arguments().value(0).value<QDBusObjectPath>().path();
    ASSERT_FALSE(path.isEmpty());
    QDBusMessage report = QDBusMessage::createMethodCall(QStringLiteral("Mendwell.General"), path,
                                                         QStringLiteral("Mendwell.General"),
                                                         QStringLiteral("Report"));
    report << QString("App") << QString("Mod") << QString("Cls") << QString("Proc")
           << QString("locked out");
    // Sent asynchronously with a 60000 ms timeout, longer than the 20000 ms the test waits, so the
    // reply seen comes from the service and not from a D-Bus timeout.
    QDBusPendingCallWatcher pending(watcherBus.asyncCall(report, 60000));
    // Sent after the report on the same connection, so handled after it.
    const QDBusMessage meanwhile =
        watcherBus.call(QDBusMessage::createMethodCall(
                            QStringLiteral("Mendwell.General"), QStringLiteral("/"),
                            QStringLiteral("Mendwell.Factory"), QStringLiteral("Create")),
                        QDBus::Block, 1000);
    // Create is answered within 1000 ms while the report still waits, so the lock wait does not
    // hold up the service's other calls.
    EXPECT_EQ(meanwhile.type(), QDBusMessage::ReplyMessage) << "the service waits with the lock";
    EXPECT_FALSE(pending.isFinished());

    QSignalSpy done(&pending, &QDBusPendingCallWatcher::finished);
    ASSERT_TRUE(pending.isFinished() || done.wait(20000));
    // The service ends the report with the generic Failed error once its wait runs out.
    EXPECT_EQ(pending.reply().errorName(), QStringLiteral("org.freedesktop.DBus.Error.Failed"));
    ::close(holder);
    EXPECT_FALSE(QFile::exists(storePath()));
}

// The product has no test hooks; only the test variant the tests activate does.
TEST(MendwellProgram, TheInstalledServiceHasNoTestHooks)
{
    // The hooks' interface name, as a byte string or as the UTF-16 of a string literal.
    const QString name = QStringLiteral("Mendwell.Test");
    // size() * 2 because each UTF-16 code unit takes two bytes.
    const QByteArray utf16(reinterpret_cast<const char*>(name.utf16()), name.size() * 2);
    const auto holds = [&](const QString& program) {
        QFile f(program);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << program.toStdString();
        const QByteArray bytes = f.readAll();
        return bytes.contains(name.toLatin1()) || bytes.contains(utf16);
    };
    // The test variant sits in a sibling folder of the bin folder.
    const QString bin = qEnvironmentVariable("HALVORN_BIN_DIR");
    EXPECT_FALSE(holds(bin + QStringLiteral("/Mendwell")));
    EXPECT_TRUE(holds(bin + QStringLiteral("/../test-service/Mendwell")));
}

// Every record whole, and one per report: nothing lost, nothing interleaved.
void expectWholeRecords(const QByteArray& store, const QSet<QString>& expected)
{
    const QList<StoredRecord> all = ReportStoreReader::readRecords(store);
    // Every record takes eight lines in the store, so 1000 records must take exactly 8000 lines; a
    // torn or interleaved write breaks that count.
    EXPECT_EQ(ReportStoreReader::countLines(store), 8 * all.size());
    EXPECT_TRUE(store.isEmpty() || store.endsWith("\r\n"));
    QSet<QString> seen;
    for (const StoredRecord& r : all) {
        // A description seen twice means a report was stored twice.
        EXPECT_FALSE(seen.contains(r.texts.description)) << r.texts.description.toStdString();
        seen.insert(r.texts.description);
    }
    // Only the expected descriptions are required. Extra records are allowed, which the kill test
    // relies on for reports that were stored but never answered.
    for (const QString& d : expected)
        EXPECT_TRUE(seen.contains(d)) << "lost: " << d.toStdString();
}

TEST_F(MendwellTest, TenClientsOfAHundredReportsEachGiveAThousandWholeRecords)
{
    std::vector<std::unique_ptr<QProcess>> clients;
    QSet<QString> expected;
    // Ten processes calling at once, 10 × 100 = 1000 reports in all.
    for (int c = 0; c < 10; ++c) {
        clients.push_back(client("report", 100, QStringLiteral("client%1").arg(c)));
        for (int i = 0; i < 100; ++i)
            expected.insert(QStringLiteral("client%1 %2").arg(c).arg(i));
    }
    for (auto& p : clients) {
        ASSERT_TRUE(p->waitForFinished(240000));
        EXPECT_EQ(p->exitCode(), 0);
        // One "returned" line for each answered report.
        EXPECT_EQ(p->readAllStandardOutput().count("returned"), 100);
    }
    EXPECT_EQ(records().size(), 1000);
    expectWholeRecords(storeBytes(), expected);
}

TEST_F(MendwellTest, StoreWritersInSeveralProcessesNeverInterleave)
{
    std::vector<std::unique_ptr<QProcess>> writers;
    QSet<QString> expected;
    // Four writer processes of 150 records each must leave 4 × 150 = 600 whole records.
    for (int w = 0; w < 4; ++w) {
        writers.push_back(client("append", 150, QStringLiteral("writer%1").arg(w)));
        for (int i = 0; i < 150; ++i)
            expected.insert(QStringLiteral("writer%1 %2").arg(w).arg(i));
    }
    for (auto& p : writers) {
        ASSERT_TRUE(p->waitForFinished(240000));
        EXPECT_EQ(p->exitCode(), 0);
    }
    EXPECT_EQ(records().size(), 600);
    expectWholeRecords(storeBytes(), expected);
}

TEST_F(MendwellTest, KilledAtRandomMomentsTheStoreKeepsEveryAnsweredReport)
{
    auto writer = client("report", 200, "survivor");
    int kills = 0;
    QTimer chaos;
    chaos.setSingleShot(true);
    // Each timeout kills with SIGKILL whichever copy owns the name, then schedules the next kill 5
    // to 59 ms later, since the upper bound is exclusive. The next call starts a new copy.
    QObject::connect(&chaos, &QTimer::timeout, [&] {
        if (killService(SIGKILL))
            ++kills;
        chaos.start(QRandomGenerator::global()->bounded(5, 60)); // ms to the next kill
    });
    chaos.start(QRandomGenerator::global()->bounded(5, 60));
    // The loop ends when the writer finishes, not when the timer stops, with a bound of 240000 ms.
    QSignalSpy finished(writer.get(), &QProcess::finished);
    ASSERT_TRUE(finished.wait(240000));
    chaos.stop();

    QSet<QString> answered;
    // Only reports the client saw answered must be in the store; mid(9) drops the nine characters
    // of "returned ".
    for (const QByteArray& line : writer->readAllStandardOutput().split('\n'))
        if (line.startsWith("returned "))
            answered.insert(QString::fromUtf8(line.mid(9)));
    // At least one kill landed, so a crash really happened during the run.
    EXPECT_GT(kills, 0);
    EXPECT_GT(answered.size(), 0);
    expectWholeRecords(storeBytes(), answered);
}

// --- offering stored reports: CheckReports, the pending-reports window, report-sink ---

// Record n as the store holds it, and the message report-sink receives for it.
QByteArray storedRecord(int n)
{
    const QByteArray i = QByteArray::number(n);
    // Eight lines, the first one empty, and n makes each record distinct. n must be a single digit
    // to keep the date and time lines well formed.
    return "\r\n--- Error Report ---\r\nApp " + i + "\r\nMod " + i + "\r\nCls " + i + "\r\nProc " +
           i + "\r\nFalhou a opera\xe7\xe3o " + i + "\r\n2026-11-2" + i + " 08:1" + i + "\r\n";
}
QByteArray sentMessage(int n, const QByteArray& user)
{
    const QByteArray i = QByteArray::number(n);
    // The same record as sent: the time first, then the user, then the five texts, each followed
    // by "#", which makes seven "#" per message.
    return "2026-11-2" + i + " 08:1" + i + "#" + user + "#App " + i + "#Mod " + i + "#Cls " + i +
           "#Proc " + i + "#Falhou a opera\xe7\xe3o " + i + "#";
}

// One connection's bytes as report messages: each ends at its seventh "#".
QList<QByteArray> splitMessages(const QByteArray& bytes)
{
    QList<QByteArray> out;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = start;
        // Finds the seventh "#" from start: the first search begins at start itself, later ones
        // just after the previous hit, and a miss (-1) ends the loop.
        for (int hashes = 0; hashes < 7 && end >= 0; ++hashes)
            end = bytes.indexOf('#', hashes == 0 ? end : end + 1);
        // A tail with fewer than seven "#" is kept whole as a last message, so a cut message still
        // shows up in comparisons. For example, "a#b#c#d#e#f#g#h" gives "a#b#c#d#e#f#g#" and "h".
        if (end < 0) {
            out.append(bytes.mid(start));
            break;
        }
        out.append(bytes.mid(start, end + 1 - start));
        start = end + 1;
    }
    return out;
}

// Adds a report-sink process that records what the service sends, together with helpers to seed
// the store, make client calls and click controls through the test hooks.
class PendingReportsEndToEnd : public MendwellTest
{
protected:
    void TearDown() override
    {
        // The sink is killed before the base class tears down the bus, in case a test left it
        // waiting for connections.
        if (sink.state() != QProcess::NotRunning) {
            sink.kill();
            sink.waitForFinished();
        }
        MendwellTest::TearDown();
    }

    // report-sink on 127.0.0.1, named in "ReportServer"; it ends after `connections`.
    void startSink(int connections)
    {
        // Only standard error is forwarded, so standard output stays free for the listening line
        // read below.
        sink.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sink.start(qEnvironmentVariable("HALVORN_BIN_DIR") + QStringLiteral("/report-sink"),
                   {"--listen", "127.0.0.1", "--port", "0", "--count", QString::number(connections),
                    "--output", sinkOutput()});
        ASSERT_TRUE(sink.waitForStarted(10000));
        // With --port 0 the sink picks its own port, so the endpoint is read from its first line,
        // taking everything after the first space.
        while (!sink.canReadLine())
            ASSERT_TRUE(sink.waitForReadyRead(10000));
        const QByteArray listening = sink.readLine().trimmed();
        const QByteArray endpoint = listening.mid(listening.indexOf(' ') + 1);
        QDir().mkpath(registry.filePath(KeyDir));
        QFile value(registry.filePath(KeyDir + QStringLiteral("/ReportServer")));
        ASSERT_TRUE(value.open(QIODevice::WriteOnly));
        value.write(endpoint);
    }
    QString sinkOutput() const { return appData.filePath(QStringLiteral("sink.txt")); }
    // The bytes of every connection report-sink recorded, in order of arrival.
    QList<QByteArray> sinkConnections() const
    {
        QFile f(sinkOutput());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QList<QByteArray> out;
        while (!f.atEnd()) {
            // Each recorded connection is a header line whose third space-separated field is the
            // byte count, followed by exactly that many bytes.
            const QList<QByteArray> head = f.readLine().trimmed().split(' ');
            const qint64 size = head.value(2).toLongLong();
            out.append(f.read(size));
            f.read(1); // the line end after the bytes
        }
        return out;
    }

    // Writes the store file directly, replacing whatever it held.
    void seed(const QByteArray& bytes)
    {
        QDir().mkpath(appData.filePath(QStringLiteral("Zozo07")));
        QFile f(storePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QDBusMessage callService(const QString& path, const QString& iface, const QString& member,
                             const QList<QVariant>& args = {})
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall(QStringLiteral("Mendwell.General"), path, iface, member);
        call.setArguments(args);
        return watcherBus.call(call, QDBus::Block, 30000);
    }
    // A client's CheckReports: create an object, call, release. Returns the service's pid.
    uint checkReports()
    {
        const QDBusMessage created = callService(
            QStringLiteral("/"), QStringLiteral("Mendwell.Factory"), QStringLiteral("Create"));
        const QString object = created.arguments().value(0).value<QDBusObjectPath>().path();
        EXPECT_FALSE(object.isEmpty()) << created.errorMessage().toStdString();
        const QDBusMessage reply =
            callService(object, QStringLiteral("Mendwell.General"), QStringLiteral("CheckReports"));
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        callService(object, QStringLiteral("Mendwell.General"), QStringLiteral("Release"));
        // The pid is read after Release while the window keeps the service running, so tests can
        // wait for that process to end.
        const QDBusReply<uint> pid =
            watcherBus.interface()->servicePid(QStringLiteral("Mendwell.General"));
        return pid.isValid() ? pid.value() : 0;
    }
    // A user's click on a control of the window, through the test hooks.
    void click(const QString& control, const QString& window = QStringLiteral("frmCheck"))
    {
        const QDBusMessage reply =
            callService(QStringLiteral("/Test"), QStringLiteral("Mendwell.Test"),
                        QStringLiteral("Click"), {window, control});
        ASSERT_TRUE(reply.arguments().value(0).toBool()) << control.toStdString();
    }
    // The user field as the service sends it, converted with toAnsi.
    QByteArray user() const { return toAnsi(Get_UserName()); }

    QProcess sink;
};

TEST_F(PendingReportsEndToEnd, EnviarDadosSendsEveryRecordInOrderThenTheServiceEnds)
{
    startSink(1);
    // The stray line before the first record is skipped: only the three records reach the sink.
    seed("stray line\r\n" + storedRecord(1) + storedRecord(2) + storedRecord(3));
    const uint pid = checkReports();
    ASSERT_TRUE(windows.waitFor(QStringLiteral("frmCheck"), QStringLiteral("25"), 20000));
    ASSERT_NE(pid, 0u);

    // Command1 sends the records; the service ends once the confirmation is closed.
    click(QStringLiteral("Command1"));
    closeWhenShown(QStringLiteral("MessageBox"), QStringLiteral("Todas as informações foram"));
    ASSERT_TRUE(sink.waitForFinished(20000)) << "the connection ends with the window";
    EXPECT_TRUE(waitForExit(static_cast<pid_t>(pid), 20000)) << "the service ends";

    const QList<QByteArray> connections = sinkConnections();
    ASSERT_EQ(connections.size(), 1) << "all over one connection";
    EXPECT_EQ(splitMessages(connections[0]),
              (QList<QByteArray>{sentMessage(1, user()), sentMessage(2, user()),
                                 sentMessage(3, user())}));
    // Once every record has been sent, the store file is removed.
    EXPECT_FALSE(QFile::exists(storePath()));
}

// Each record ends up sent or stored, exactly once: what report-sink received and what the
// store keeps after a cancel are the records, in order; a second send takes the rest.
TEST_F(PendingReportsEndToEnd, ACancelledSendKeepsTheRestForTheNextSend)
{
    // Two connections: the first send, which is cut short, and the second with the rest.
    startSink(2);
    const QByteArray all = storedRecord(1) + storedRecord(2) + storedRecord(3) + storedRecord(4);
    seed(all);
    checkReports();
    ASSERT_TRUE(windows.waitFor(QStringLiteral("frmCheck"), QString(), 20000));

    click(QStringLiteral("Command1"));
    click(QStringLiteral("Command2")); // "&Cancelar", while the first records go out
    // After the cancel the window is offered again with what was kept.
    ASSERT_TRUE(windows.waitFor(QStringLiteral("frmCheck"), QStringLiteral("offer again"), 20000));
    // Depending on when the cancel arrived, none, some or all of the records went out; what
    // went out and what was kept are checked together below.

    click(QStringLiteral("Command1")); // the rest
    closeWhenShown(QStringLiteral("MessageBox"), QStringLiteral("Todas as informações foram"));
    ASSERT_TRUE(sink.waitForFinished(20000));

    const QList<QByteArray> connections = sinkConnections();
    ASSERT_EQ(connections.size(), 2);
    // Both connections together must hold all four records, once each and in order, so what the
    // first connection carried is exactly what the store no longer held.
    QList<QByteArray> sent = splitMessages(connections[0]) + splitMessages(connections[1]);
    EXPECT_EQ(sent, (QList<QByteArray>{sentMessage(1, user()), sentMessage(2, user()),
                                       sentMessage(3, user()), sentMessage(4, user())}));
    EXPECT_FALSE(QFile::exists(storePath()));
}

TEST_F(PendingReportsEndToEnd, DecliningKeepsOrDiscardsTheStoreAndEndsTheService)
{
    // Two rounds in one fixture, keeping then discarding. The shown list is cleared so each round
    // waits for a new window, and the store is seeded again.
    for (const bool discard : {false, true}) {
        SCOPED_TRACE(discard ? "discard" : "keep");
        windows.shown.clear();
        seed(storedRecord(1) + storedRecord(2));
        const uint pid = checkReports();
        ASSERT_TRUE(windows.waitFor(QStringLiteral("frmCheck"), QString(), 20000));
        click(QStringLiteral("Command2")); // "Não enviar"
        // Option2 chooses to discard before the window is closed.
        if (discard)
            click(QStringLiteral("Option2"));
        click(QStringLiteral("Command2")); // "&Fechar"
        EXPECT_TRUE(waitForExit(static_cast<pid_t>(pid), 20000)) << "the service ends";
        EXPECT_EQ(QFile::exists(storePath()), !discard);
        if (!discard) {
            // Keeping means the store is unchanged byte for byte.
            EXPECT_EQ(storeBytes(), storedRecord(1) + storedRecord(2));
        }
    }
}

// When the window has done its work the service ends in an orderly way: another client's
// open error dialog is finished first, and other copies of the service are left running.
TEST_F(PendingReportsEndToEnd, TheServiceEndsOnlyOnceQuietAndAloneOfItsCopies)
{
    // A second private bus with the same environment starts another copy of the service that
    // shares the registry and the data folder.
    PrivateBus otherBus(qEnvironmentVariable("HALVORN_DBUS_SERVICES"), clientEnv);
    ASSERT_TRUE(otherBus.isRunning());
    QDBusConnection other = QDBusConnection::connectToBus(otherBus.address(), "other-copy");
    const QDBusMessage created =
        other.call(QDBusMessage::createMethodCall(
                       QStringLiteral("Mendwell.General"), QStringLiteral("/"),
                       QStringLiteral("Mendwell.Factory"), QStringLiteral("Create")),
                   QDBus::Block, 30000);
    ASSERT_EQ(created.type(), QDBusMessage::ReplyMessage) << created.errorMessage().toStdString();
    // This pid is checked at the end to show that ending the first bus's copy left this copy
    // running.
    const uint otherPid = other.interface()->servicePid(QStringLiteral("Mendwell.General")).value();
    ASSERT_NE(otherPid, 0u);

    const QByteArray one = "1";
    setShow(&one);
    auto reporter = client("report", 1, "still open");
    ASSERT_TRUE(windows.waitFor(QStringLiteral("frmMsg"), QStringLiteral("still open"), 20000));
    // The store is seeded only after the error dialog is open, so that dialog is already pending
    // when the window closes.
    seed(storedRecord(1));
    const uint pid = checkReports();
    ASSERT_TRUE(windows.waitFor(QStringLiteral("frmCheck"), QString(), 20000));
    click(QStringLiteral("Command2")); // "Não enviar"
    click(QStringLiteral("Command2")); // "&Fechar"

    // The error dialog is still open: the service still answers (this round trip comes after
    // its check for the end), and the dialog's call is answered before the service goes.
    const QDBusMessage alive = callService(QStringLiteral("/"), QStringLiteral("Mendwell.Factory"),
                                           QStringLiteral("Create"));
    EXPECT_EQ(alive.type(), QDBusMessage::ReplyMessage) << "the service ended under an open dialog";
    closeWhenShown(QStringLiteral("frmMsg"), QStringLiteral("still open 0"));
    // The reporter may already have finished when its dialog closed, so its state is checked
    // before waiting.
    ASSERT_TRUE(reporter->state() == QProcess::NotRunning || reporter->waitForFinished(20000));
    EXPECT_EQ(reporter->readAllStandardOutput(), "returned still open 0\n");
    EXPECT_TRUE(waitForExit(static_cast<pid_t>(pid), 20000)) << "then the service ends";
    // Signal 0 only checks that the process still exists.
    EXPECT_EQ(::kill(static_cast<pid_t>(otherPid), 0), 0) << "another copy was ended too";

    ::kill(static_cast<pid_t>(otherPid), SIGTERM);
    waitForExit(static_cast<pid_t>(otherPid), 10000);
    QDBusConnection::disconnectFromBus(QStringLiteral("other-copy"));
}

TEST_F(PendingReportsEndToEnd, NothingIsOfferedForLessThanOneWholeRecord)
{
    // mid(2) drops the leading CR LF, leaving seven lines, one short of a record. The later report
    // finds no Show value and is stored without showing a window.
    seed(storedRecord(1).mid(2)); // seven lines
    checkReports();
    BusReportService(log).report({"App", "Mod", "Cls", "Proc", "a later report"});
    EXPECT_TRUE(windows.shown.isEmpty());
}

// Two error dialogs send at once: the second waits for the shared send window, and both
// reports reach report-sink.
TEST_F(PendingReportsEndToEnd, TwoDialogsSendingAtOnceDeliverBothReports)
{
    startSink(2);
    const QByteArray one = "1";
    setShow(&one);
    auto first = client("report", 1, "first");
    auto second = client("report", 1, "second");
    ASSERT_TRUE(windows.waitFor(QStringLiteral("frmMsg"), QStringLiteral("first 0"), 20000));
    ASSERT_TRUE(windows.waitFor(QStringLiteral("frmMsg"), QStringLiteral("second 0"), 20000));
    // The Send hook presses send on each dialog, found by its description, before either send
    // window is closed.
    for (const QString& description : {QStringLiteral("first 0"), QStringLiteral("second 0")}) {
        const QDBusMessage sent =
            callService(QStringLiteral("/Test"), QStringLiteral("Mendwell.Test"),
                        QStringLiteral("Send"), {description});
        ASSERT_TRUE(sent.arguments().value(0).toBool()) << description.toStdString();
    }
    for (int turn = 0; turn < 2; ++turn) {
        // Clearing the list makes each turn wait for a new confirmation instead of finding the
        // previous one.
        windows.shown.clear();
        closeWhenShown(QStringLiteral("MessageBox"), QStringLiteral("O Relatório de Erros foi"));
        const QDBusMessage closed =
            callService(QStringLiteral("/Test"), QStringLiteral("Mendwell.Test"),
                        QStringLiteral("CloseSendWindow"));
        ASSERT_TRUE(closed.arguments().value(0).toBool());
    }
    for (QProcess* reporter : {first.get(), second.get()}) {
        ASSERT_TRUE(reporter->state() == QProcess::NotRunning || reporter->waitForFinished(20000));
        EXPECT_TRUE(reporter->readAllStandardOutput().startsWith("returned "));
    }
    ASSERT_TRUE(sink.state() == QProcess::NotRunning || sink.waitForFinished(20000));
    const QList<QByteArray> connections = sinkConnections();
    ASSERT_EQ(connections.size(), 2);
    // The first dialog's report arrives first because the second send waited for the shared
    // window.
    EXPECT_TRUE(connections[0].endsWith("#first 0#")) << connections[0].toStdString();
    EXPECT_TRUE(connections[1].endsWith("#second 0#")) << connections[1].toStdString();
}

// --- the maker's report-server receiving what the service sends ---

// A record as the store holds it.
QByteArray storedRecordOf(const QStringList& texts, const QByteArray& when)
{
    // Each text is converted with toAnsi and ends in CR LF, followed by the time line; with five
    // texts this gives the same eight lines as storedRecord.
    QByteArray record = "\r\n--- Error Report ---\r\n";
    for (const QString& text : texts)
        record += toAnsi(text) + "\r\n";
    return record + when + "\r\n";
}

// Adds a report server on a SQLite file and points the service's ReportServer value at that
// server's report endpoint.
class ReportServerEndToEnd : public PendingReportsEndToEnd
{
protected:
    void pointServiceAt(const QString& endpoint)
    {
        QDir().mkpath(registry.filePath(KeyDir));
        QFile value(registry.filePath(KeyDir + QStringLiteral("/ReportServer")));
        ASSERT_TRUE(value.open(QIODevice::WriteOnly));
        // The endpoint is written as Latin-1 bytes, in the same file the sink helper uses.
        value.write(endpoint.toLatin1());
    }
    QJsonArray problems()
    {
        const ReportServerProcess::Response r = server.get(QStringLiteral("/api/problems"));
        // EXPECT so a failed status still returns whatever the body parses to, usually an empty
        // array.
        EXPECT_EQ(r.status, 200) << r.body.toStdString();
        return QJsonDocument::fromJson(r.body).array();
    }
    QTemporaryDir data;
    ReportServerProcess server;
};

TEST_F(ReportServerEndToEnd, ReportsFromTheDialogAndThePendingWindowAreProblemsOnThePage)
{
    const QString database = QStringLiteral("sqlite://") + data.filePath("reports.db");
    ASSERT_TRUE(server.start(database)) << server.error().toStdString();
    pointServiceAt(server.reportEndpoint());

    // The error dialog sends its report at once, over a connection held open until the send
    // window closes.
    const QByteArray one = "1";
    setShow(&one);
    const QString viaDialog = QStringLiteral("pelo diálogo");
    auto reporter = client("report", 1, viaDialog);
    ASSERT_TRUE(windows.waitFor(QStringLiteral("frmMsg"), viaDialog + " 0", 20000));
    const QDBusMessage sent = callService(QStringLiteral("/Test"), QStringLiteral("Mendwell.Test"),
                                          QStringLiteral("Send"), {viaDialog + " 0"});
    ASSERT_TRUE(sent.arguments().value(0).toBool());
    closeWhenShown(QStringLiteral("MessageBox"), QStringLiteral("O Relatório de Erros foi"));
    callService(QStringLiteral("/Test"), QStringLiteral("Mendwell.Test"),
                QStringLiteral("CloseSendWindow"));
    ASSERT_TRUE(reporter->state() == QProcess::NotRunning || reporter->waitForFinished(20000));

    // The pending-reports window sends three stored reports over one connection, pausing
    // after each: two of the dialog's problem and one of another.
    const QStringList problem{"Halvorn Software", "Load", "Client", "Run"};
    // Two stored records share the dialog report's route, so that problem reaches a count of 3.
    // The description "guardado #2" contains a "#" and must come back whole.
    seed(storedRecordOf(problem + QStringList{"guardado 1"}, "2026-11-21 08:11") +
         storedRecordOf(problem + QStringList{"guardado #2"}, "2026-11-22 08:12") +
         storedRecordOf({"Vorlan", "modMain", "frmSend", "Ligar", "Sem resposta"},
                        "2026-11-23 08:13"));
    checkReports();
    ASSERT_TRUE(windows.waitFor(QStringLiteral("frmCheck"), QStringLiteral("24"), 20000));
    click(QStringLiteral("Command1"));
    closeWhenShown(QStringLiteral("MessageBox"), QStringLiteral("Todas as informações foram"));

    // The orderly stop commits everything received; the page of a new start shows it.
    EXPECT_EQ(server.stop(), 0) << server.errorOutput().toStdString();
    ASSERT_TRUE(server.start(database)) << server.error().toStdString();
    QMap<QString, QJsonObject> byApplication;
    for (const QJsonValue& p : problems())
        byApplication.insert(p[QStringLiteral("application")].toString(), p.toObject());
    // QMap keeps its keys sorted, so they are compared in alphabetical order.
    ASSERT_EQ(byApplication.keys(), (QStringList{"Halvorn Software", "Vorlan"}));
    const QJsonObject load = byApplication["Halvorn Software"];
    EXPECT_EQ(load["module"].toString(), "Load");
    EXPECT_EQ(load["class"].toString(), "Client");
    EXPECT_EQ(load["procedure"].toString(), "Run");
    EXPECT_EQ(load["count"].toInt(), 3);
    // One user, because every report comes from this machine's user, as the loop below checks.
    EXPECT_EQ(load["users"].toInt(), 1);
    EXPECT_EQ(byApplication["Vorlan"]["count"].toInt(), 1);

    const ReportServerProcess::Response reports = server.get(
        QStringLiteral("/api/problems/%1/reports").arg(load["id"].toVariant().toLongLong()));
    QStringList descriptions;
    for (const QJsonValue& r : QJsonDocument::fromJson(reports.body).array()) {
        descriptions << r[QStringLiteral("description")].toString();
        // Each report received from the service must be flagged complete.
        EXPECT_TRUE(r[QStringLiteral("complete")].toBool());
        EXPECT_EQ(r[QStringLiteral("user")].toString(), Get_UserName());
    }
    EXPECT_THAT(descriptions,
                ::testing::UnorderedElementsAre(viaDialog + " 0", "guardado 1", "guardado #2"));
    const ReportServerProcess::Response page = server.get(QStringLiteral("/"));
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains("Halvorn Software"));
    EXPECT_TRUE(page.body.contains("<svg"));
}

} // namespace
