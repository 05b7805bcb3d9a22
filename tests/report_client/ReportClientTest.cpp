/*
 * Checks the error-report convention and the client that delivers reports over D-Bus. The first
 * part runs passesFilter, reportFailure and reportDirect against a recording service and checks
 * the five texts each Reporter row yields. The second part runs a FakeFactory and its FakeGeneral
 * objects on a private bus in a FakeServiceThread; BusReportService is expected to call Create,
 * then Report on the returned object, then Release. Every test shares one FakeGeneral::Log with
 * the service thread under its mutex. BusClientTest points XDG_RUNTIME_DIR at a temporary folder
 * and restores both variables after each test; anything undeliverable must reach the RecordingLog
 * as one line with all five texts.
 */
#include "report_client/ReportClient.h"
#include "support/PrivateBus.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QWaitCondition>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace halvorn;
using halvorn::test::PrivateBus;
using halvorn::test::RecordingLog;
using halvorn::test::RecordingReportService;

namespace {

// ---- the convention ------------------------------------------------------------------

TEST(ReportFilter, PassesOnlyWhatTheConventionReports)
{
    struct Row
    {
        const char* name;
        int number;
        QString description;
        bool trim;
        bool reported;
    };
    // Numbers 0 and 3709 are never reported; trim decides whether a description of spaces counts
    // as empty; a tab is not trimmed; and a negative number is reported.
    const Row rows[] = {
        {"number_0", 0, QStringLiteral("x"), false, false},
        {"number_3709", 3709, QStringLiteral("x"), true, false},
        {"ordinary", 53, QStringLiteral("File not found"), true, true},
        {"empty_trimmed", 53, QString(), true, false},
        {"spaces_trimmed", 53, QStringLiteral("   "), true, false},
        {"spaces_untrimmed", 53, QStringLiteral("   "), false, true},
        {"empty_untrimmed", 5, QString(), false, true},
        {"tab_is_not_a_space", 53, QStringLiteral("\t"), true, true},
        {"negative_number", -1, QStringLiteral("x"), true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(passesFilter(r.number, r.description, r.trim), r.reported);
    }
}

TEST(ReportFilter, HandlerBuildsTheRowsTextsAndMessageForm)
{
    RecordingReportService service;
    // The Vorlan row gives the long form, "Error Number = 10061 | Description = Connection
    // refused", under class Main.
    EXPECT_TRUE(reportFailure(service, Reporters::vorlan(), QStringLiteral("Main"), 10061,
                              QStringLiteral("Connection refused")));
    // The Failure overload reports the same way; the Vorlanset row gives the description alone,
    // under class frmMain.
    EXPECT_TRUE(reportFailure(service, Reporters::vorlanset(), QStringLiteral("Command2_Click"),
                              Failure(70, QStringLiteral("Permission denied"))));
    // Number 3709 is filtered: false is returned and nothing is recorded, so five calls leave four
    // reports.
    EXPECT_FALSE(reportFailure(service, Reporters::vorlanset(), QStringLiteral("Form_Load"), 3709,
                               QStringLiteral("ignored")));
    // An empty description is still reported here, as in the empty_untrimmed row, and yields an
    // empty fifth text.
    EXPECT_TRUE(reportFailure(service, Reporters::encriptSerial(), QStringLiteral("EncriptSerial"),
                              6, QString()));
    // reportDirect passes the description on unchanged, without the filter or an error number.
    reportDirect(service, Reporters::vorlan(), QStringLiteral("Main"),
                 QStringLiteral("Description = Router Says: Bad"));

    ASSERT_EQ(service.reports.size(), 4);
    EXPECT_EQ(service.reports[0],
              (ReportTexts{"Halvorn Software", "Vorlan", "Main", "Main",
                           "Error Number = 10061 | Description = Connection refused"}));
    EXPECT_EQ(service.reports[1], (ReportTexts{"Halvorn Software", "Vorlanset", "frmMain",
                                               "Command2_Click", "Permission denied"}));
    EXPECT_EQ(service.reports[2], (ReportTexts{"EncriptSerial", "EncriptSerial", "modEncriptSerial",
                                               "EncriptSerial", ""}));
    EXPECT_EQ(service.reports[3], (ReportTexts{"Halvorn Software", "Vorlan", "Main", "Main",
                                               "Description = Router Says: Bad"}));
}

TEST(ReportFilter, RowsOfTheServiceModules)
{
    const Reporter reg = Reporters::modRegistry();
    EXPECT_EQ(reg.application, QStringLiteral("Módulo de Registo"));
    EXPECT_EQ(reg.module, QStringLiteral("Tollmere"));
    EXPECT_EQ(reg.className, QStringLiteral("modRegistry"));
    // The registry row uses the long message form.
    EXPECT_EQ(messageText(reg.form, 2, QStringLiteral("d")),
              QStringLiteral("Error Number = 2 | Description = d"));
    const Reporter parents = Reporters::modParentsForm();
    EXPECT_EQ(parents.className, QStringLiteral("frmMainChilds"));
    // The parents-form row neither trims nor adds the number: the message is the description
    // alone.
    EXPECT_FALSE(parents.trim);
    EXPECT_EQ(messageText(parents.form, 2, QStringLiteral("d")), QStringLiteral("d"));
}

// ---- the bus client ------------------------------------------------------------------

// A stand-in service on its own thread (a client's blocking call would otherwise wait on
// the thread that has to answer it). It records the calls it receives.
class FakeGeneral : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "Mendwell.General")
public:
    // One Log is shared by the factory and every FakeGeneral it creates; the service thread writes
    // it while the test thread reads, so each access holds the mutex.
    struct Log
    {
        QMutex mutex;
        // Only Release wakes it, so a test waiting for three calls wakes once the last of Create,
        // Report and Release has arrived.
        QWaitCondition changed; // a call was recorded
        QStringList calls;
        QList<ReportTexts> reports;
        bool failReport = false;
        bool neverAnswerReport = false; // a service stuck on a lock, say
    };
    FakeGeneral(Log& log, QObject* parent) : QObject(parent), m_log(log) {}

public slots:
    // The call is recorded first in every case; a delayed reply that is never sent leaves the
    // caller waiting until its own time-out, and an error reply makes the call fail with Failed.
    void Report(const QString& a, const QString& m, const QString& c, const QString& p,
                const QString& d)
    {
        QMutexLocker lock(&m_log.mutex);
        m_log.calls << QStringLiteral("Report");
        m_log.reports.append({a, m, c, p, d});
        if (m_log.neverAnswerReport)
            setDelayedReply(true);
        else if (m_log.failReport)
            sendErrorReply(QDBusError::Failed, QStringLiteral("dialog could not be created"));
    }
    void Release()
    {
        QMutexLocker lock(&m_log.mutex);
        m_log.calls << QStringLiteral("Release");
        m_log.changed.wakeAll();
    }

private:
    Log& m_log;
};

class FakeFactory : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "Mendwell.Factory")
public:
    FakeFactory(FakeGeneral::Log& log, QDBusConnection bus) : m_log(log), m_bus(bus) {}

public slots:
    QDBusObjectPath Create()
    {
        // Paths run /General/1, /General/2, …, and the object is registered before the path is
        // returned, so the client can call it at once; parented to the factory, it is deleted with
        // it.
        const QString path = QStringLiteral("/General/%1").arg(++m_next);
        m_bus.registerObject(path, new FakeGeneral(m_log, this), QDBusConnection::ExportAllSlots);
        QMutexLocker lock(&m_log.mutex);
        m_log.calls << QStringLiteral("Create");
        return QDBusObjectPath(path);
    }

private:
    FakeGeneral::Log& m_log;
    QDBusConnection m_bus;
    int m_next = 0;
};

class FakeServiceThread : public QThread
{
public:
    FakeServiceThread(QString address, FakeGeneral::Log& log)
        : m_address(std::move(address)), m_log(log)
    {
    }
    ~FakeServiceThread() override
    {
        quit();
        wait();
    }
    // Starts the thread and blocks until run has tried to connect and register; false means the
    // service is not on the bus and run has returned without an event loop.
    bool waitUntilServing()
    {
        start();
        QMutexLocker lock(&m_mutex);
        while (!m_ready)
            m_readyCond.wait(&m_mutex);
        return m_serving;
    }

protected:
    void run() override
    {
        QDBusConnection bus =
            QDBusConnection::connectToBus(m_address, QStringLiteral("fake-service"));
        // The factory lives on run's stack, so the tree under "/" is unregistered before it is
        // destroyed; UnregisterTree also removes the /General objects.
        FakeFactory factory(m_log, bus);
        const bool ok =
            bus.isConnected() &&
            bus.registerObject(QStringLiteral("/"), &factory, QDBusConnection::ExportAllSlots) &&
            bus.registerService(QStringLiteral("Mendwell.General"));
        {
            QMutexLocker lock(&m_mutex);
            m_ready = true;
            m_serving = ok;
            m_readyCond.wakeAll();
        }
        // Without an event loop the fake service could answer no calls; the destructor's quit and
        // wait end it, and tests declare the Log before the thread so the Log outlives it.
        if (ok)
            exec();
        bus.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-service"));
    }

private:
    QString m_address;
    FakeGeneral::Log& m_log;
    QMutex m_mutex;
    QWaitCondition m_readyCond;
    bool m_ready = false;
    bool m_serving = false;
};

// Long-form texts of one Vorlan report; the log tests look for each of them.
const ReportTexts kTexts{QStringLiteral("Halvorn Software"), QStringLiteral("Vorlan"),
                         QStringLiteral("Main"), QStringLiteral("Main"),
                         QStringLiteral("Error Number = 11001 | Description = Host not found")};

// Keeps the environment variables the client reads, restoring them afterwards.
class BusClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
            m_saved.append({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
        ASSERT_TRUE(m_runtime.isValid());
        // The client's runtime-folder lookup then sees only what a test puts into this temporary
        // folder.
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
    }
    void TearDown() override
    {
        for (const auto& [name, was, value] : m_saved) {
            if (was)
                qputenv(name, value);
            else
                qunsetenv(name);
        }
    }
    QTemporaryDir m_runtime;
    RecordingLog m_log;

private:
    struct Saved
    {
        const char* name;
        bool was;
        QByteArray value;
    };
    QList<Saved> m_saved;
};

TEST_F(BusClientTest, DeliversTheFiveTextsThenReleases)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning()) << bus.error().toStdString();
    FakeGeneral::Log calls;
    FakeServiceThread service(bus.address(), calls);
    ASSERT_TRUE(service.waitUntilServing());

    BusReportService client(m_log);
    client.report(kTexts);

    // The release is sent without waiting for its answer: it arrives after the call returns.
    QMutexLocker lock(&calls.mutex);
    // Each wait gives up after 10 s, which fails the test; calls made after Report returns still
    // arrive.
    while (calls.calls.size() < 3)
        ASSERT_TRUE(calls.changed.wait(&calls.mutex, 10000)) << "no release";
    EXPECT_EQ(calls.calls, (QStringList{"Create", "Report", "Release"}));
    ASSERT_EQ(calls.reports.size(), 1);
    EXPECT_EQ(calls.reports[0], kTexts);
    EXPECT_TRUE(m_log.lines.isEmpty()) << m_log.lines.join('\n').toStdString();
}

// A client that must end in time gives up on a service that never answers at its deadline,
// and the report goes to the log with its five texts.
TEST_F(BusClientTest, ADeadlineBoundsEveryCall)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning()) << bus.error().toStdString();
    FakeGeneral::Log calls;
    calls.neverAnswerReport = true;
    FakeServiceThread service(bus.address(), calls);
    ASSERT_TRUE(service.waitUntilServing());

    BusReportService client(m_log);
    QElapsedTimer elapsed;
    elapsed.start();
    // The 300 ms deadline must end the call to a service that never answers; the service has still
    // received the report once.
    client.setDeadline(QDeadlineTimer(300));
    client.report(kTexts);
    // Well before the bus's own 25 s, let alone the unbounded wait without a deadline.
    EXPECT_LT(elapsed.elapsed(), 10000);
    {
        QMutexLocker lock(&calls.mutex);
        EXPECT_EQ(calls.reports.size(), 1);
    }
    // Exactly one log line names the failure and carries the report's description.
    ASSERT_EQ(m_log.lines.size(), 1);
    EXPECT_THAT(m_log.lines[0].toStdString(), ::testing::HasSubstr("error report failed"));
    EXPECT_THAT(m_log.lines[0].toStdString(), ::testing::HasSubstr("Host not found"));
}

TEST_F(BusClientTest, WithoutASessionAddressFindsTheBusInTheRuntimeFolder)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning()) << bus.error().toStdString();
    FakeGeneral::Log calls;
    FakeServiceThread service(bus.address(), calls);
    ASSERT_TRUE(service.waitUntilServing());
    // As under cron: no address in the environment, the socket at $XDG_RUNTIME_DIR/bus.
    const QString socketPath = bus.address().section(QStringLiteral("path="), 1).section(',', 0, 0);
    ASSERT_TRUE(QFile::link(socketPath, m_runtime.filePath(QStringLiteral("bus"))));
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");

    BusReportService client(m_log);
    client.report(kTexts);

    QMutexLocker lock(&calls.mutex);
    ASSERT_EQ(calls.reports.size(), 1);
    EXPECT_EQ(calls.reports[0], kTexts);
}

TEST_F(BusClientTest, WhatCannotBeDeliveredGoesToTheLogWithItsTexts)
{
    struct Case
    {
        const char* name;
        bool busRuns;
        bool serviceFails;
        const char* expected;
    };
    for (const Case& c : {Case{"no_bus", false, false, "no session bus"},
                          Case{"no_service", true, false, "cannot create Mendwell.General"},
                          Case{"service_fails", true, true, "failed in the service"}}) {
        SCOPED_TRACE(c.name);
        m_log.lines.clear();
        // Optionals make the bus and service exist only where a case needs them; the service,
        // declared later, is destroyed first, at the end of each iteration.
        std::optional<PrivateBus> bus;
        FakeGeneral::Log calls;
        calls.failReport = c.serviceFails;
        std::optional<FakeServiceThread> service;
        if (c.busRuns) {
            bus.emplace();
            ASSERT_TRUE(bus->isRunning());
            if (c.serviceFails) {
                service.emplace(bus->address(), calls);
                ASSERT_TRUE(service->waitUntilServing());
            }
        } else {
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
            // A per-user bus at /run/user/<uid>/bus could still be found without an address, so
            // the no-bus case cannot be made here.
            if (QFile::exists(QStringLiteral("/run/user/%1/bus").arg(getuid())))
                GTEST_SKIP() << "this machine has a per-user bus";
        }

        // A temporary client is enough: the report call itself must leave the single log line.
        BusReportService(m_log).report(kTexts);

        ASSERT_EQ(m_log.lines.size(), 1);
        const QString line = m_log.lines[0];
        EXPECT_TRUE(line.contains(QLatin1String(c.expected))) << line.toStdString();
        for (const QString& text : {kTexts.application, kTexts.module, kTexts.className,
                                    kTexts.procedure, kTexts.description})
            EXPECT_TRUE(line.contains(text)) << line.toStdString();
    }
}

} // namespace

#include "ReportClientTest.moc"
