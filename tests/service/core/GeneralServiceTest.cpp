/*
 * Runs GeneralService in this process on a private D-Bus and drives it from further named client
 * connections, all on one thread. Calls are sent asynchronously and awaited with Pending, which
 * spins the event loop so the service can answer meanwhile. A client calls Create on the factory
 * at "/" to get an object path, then Report, notice methods and Release on that object. Reports go
 * through a ReportEntry into a ReportStore in a temporary folder. Whether a frmMsg dialog is shown
 * depends on the show registry value, and the dialog's Command2 button answers the pending call.
 * FakeTime drives the idle timer, so the sixty-second end is tested without waiting.
 */
#include "service/core/GeneralService.h"
#include "service/core/ReportStore.h"
#include "service/core/SendWindowSlot.h"
#include "service/core/frmMsg.h"
#include "service/transmission/ReportStoreReader.h"

#include "support/FakeTime.h"
#include "support/PrivateBus.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <climits>
#include <gtest/gtest.h>

using namespace halvorn;
using namespace halvorn::test;

namespace {

// Both constants hold the same text: Name is used as the call destination and General as the
// interface of the per-object methods.
const QString Name = QStringLiteral("Mendwell.General");
const QString General = QStringLiteral("Mendwell.General");

// A call in flight from a client, answered later.
struct Pending
{
    // The spy is attached before the event loop runs again, so the finished signal cannot be
    // missed.
    explicit Pending(const QDBusPendingCall& call)
        : watcher(call), spy(&watcher, &QDBusPendingCallWatcher::finished)
    {
    }
    // Returns at once if the reply is already in; otherwise runs the event loop for up to 20 s,
    // during which this same thread serves the call.
    QDBusMessage wait()
    {
        if (!watcher.isFinished())
            spy.wait(20000);
        return watcher.reply();
    }
    QDBusPendingCallWatcher watcher;
    QSignalSpy spy;
};

// The service served in this process on a private bus; clients are further connections to
// the same bus, calling asynchronously so that this one thread serves and calls.
class GeneralServiceTest : public ::testing::Test
{
protected:
    // The setReport lambda casts to frmMsg, which holds because the dialog factory only ever
    // builds frmMsg; a failed start aborts the test with the service's error text.
    void SetUp() override
    {
        ASSERT_TRUE(bus.isRunning()) << bus.error().toStdString();
        serviceBus = QDBusConnection::connectToBus(bus.address(), QStringLiteral("service"));
        service = std::make_unique<GeneralService>(
            serviceBus, entry,
            [this]() -> QDialog* {
                return new frmMsg(time, boxes, noSending, [] { return QString(); });
            },
            [](QDialog* d, const ReportTexts& t) { static_cast<frmMsg*>(d)->setReport(t); },
            *idleTimer, [] { return false; });
        QString error;
        ASSERT_TRUE(service->start(&error)) << error.toStdString();
    }
    // The service is destroyed first, then every client recorded by client() and finally the
    // service's own connection are disconnected.
    void TearDown() override
    {
        service.reset();
        for (const QString& name : clients)
            QDBusConnection::disconnectFromBus(name);
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
    }

    // Each distinct name is a separate connection and so a separate sender on the bus, which the
    // ownership and per-connection limit tests rely on.
    QDBusConnection client(const QString& name)
    {
        clients << name;
        return QDBusConnection::connectToBus(bus.address(), name);
    }
    // The INT_MAX timeout leaves the bound to Pending::wait's 20 s rather than to the bus call.
    QDBusMessage call(QDBusConnection& c, const QString& path, const QString& iface,
                      const QString& member, const QVariantList& args = {})
    {
        QDBusMessage m = QDBusMessage::createMethodCall(Name, path, iface, member);
        m.setArguments(args);
        return Pending(c.asyncCall(m, INT_MAX)).wait();
    }
    // On an error reply there are no arguments, value(0) is empty and the path returned is empty;
    // tests check that with isEmpty.
    QString create(QDBusConnection& c)
    {
        const QDBusMessage r = call(c, "/", "Mendwell.Factory", "Create");
        EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage) << r.errorMessage().toStdString();
        return r.arguments().value(0).value<QDBusObjectPath>().path();
    }
    // The five texts fill application, module, class, procedure and description in that order; the
    // call is returned unawaited so a dialog can hold it open.
    std::unique_ptr<Pending> report(QDBusConnection& c, const QString& path, const QString& text)
    {
        QDBusMessage m = QDBusMessage::createMethodCall(Name, path, General, "Report");
        m << QString("App") << QString("Mod") << QString("Cls") << QString("Proc") << text;
        return std::make_unique<Pending>(c.asyncCall(m, INT_MAX));
    }
    // Matches on the dialog's description, which is the report's fifth text; returns nullptr when
    // no open dialog has it.
    frmMsg* dialogShowing(const QString& description)
    {
        for (QDialog* d : service->openDialogs())
            if (static_cast<frmMsg*>(d)->pDescription == description)
                return static_cast<frmMsg*>(d);
        return nullptr;
    }

    PrivateBus bus;
    QDBusConnection serviceBus{QString()};
    QStringList clients;
    QTemporaryDir dir;
    FakeTime time;
    // The service's idle timer runs on fake time, so it only fires from time.advance.
    std::unique_ptr<FakeTimer> idleTimer{time.createTimer()};
    RecordingMessageBox boxes;
    RecordingLog log;
    // With the null value a report is stored without a dialog (CreateReportRelease); tests that
    // set "1" get a dialog.
    RegistryRead show = RegistryRead::null();
    // Members are built in declaration order: store uses dir, time and boxes, and entry uses
    // store, so this order must stay.
    ReportStore store{[this] { return dir.path(); }, boxes, log, time};
    ReportEntry entry{boxes, [this] { return show; }, store, log, true};
    // This slot's factory gives no send window.
    SendWindowSlot noSending{[]() -> frmEnviar* { return nullptr; }};
    std::unique_ptr<GeneralService> service;
};

// Paths are unique and under /General/; after Release the path is no longer served, so a late
// Report gets UnknownObject.
TEST_F(GeneralServiceTest, CreateReportRelease)
{
    QDBusConnection c = client("c");
    const QString first = create(c);
    const QString second = create(c);
    EXPECT_TRUE(first.startsWith("/General/"));
    EXPECT_NE(first, second);
    EXPECT_EQ(service->objectCount(), 2);

    const QDBusMessage reply = report(c, first, "stored silently")->wait();
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    const QList<StoredRecord> records = ReportStoreReader::readRecords(*store.read());
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].texts, (ReportTexts{"App", "Mod", "Cls", "Proc", "stored silently"}));

    EXPECT_EQ(call(c, first, General, "Release").type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(service->objectCount(), 1);
    const QDBusMessage late = report(c, first, "too late")->wait();
    EXPECT_EQ(late.errorName(), QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"));
}

// A notice takes no arguments, an frm variant, or an frm and an int32; a wrong type or a short
// Report gives InvalidArgs. The count stays 1 because none of these calls adds or removes objects.
TEST_F(GeneralServiceTest, MethodSignatures)
{
    QDBusConnection c = client("c");
    const QString path = create(c);
    const QVariant frm = QVariant::fromValue(QDBusVariant(QStringLiteral(":1.7/frmMain")));
    const struct
    {
        const char* name;
        QString member;
        QVariantList args;
        QString error; // empty: answered
    } rows[] = {
        {"CheckReports", "CheckReports", {}, {}},
        {"NoticeWithoutArguments", "SQLReconnectShow", {}, {}},
        {"NoticeWithFrmOnly", "SQLReconnectShutdown", {frm}, {}},
        {"NoticeWithFrmAndFlags", "SQLReconnectShowOK", {frm, 3}, {}},
        {"NoticeFlagsMustBeInt32",
         "SQLReconnectShowBad",
         {frm, QString("x")},
         "org.freedesktop.DBus.Error.InvalidArgs"},
        {"ReportNeedsFiveTexts",
         "Report",
         {QString("only one")},
         "org.freedesktop.DBus.Error.InvalidArgs"},
        {"UnknownMethod", "Nothing", {}, "org.freedesktop.DBus.Error.UnknownMethod"},
    };
    for (const auto& row : rows) {
        // Labels any failure with the row's name.
        SCOPED_TRACE(row.name);
        const QDBusMessage r = call(c, path, General, row.member, row.args);
        if (row.error.isEmpty()) {
            EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage) << r.errorMessage().toStdString();
        } else {
            EXPECT_EQ(r.errorName(), row.error);
        }
    }
    EXPECT_EQ(service->objectCount(), 1);
}

// The hook sees every method name before it is handled; a Failure thrown there becomes a Failed
// error with its message, and the next call and a further Create still work.
TEST_F(GeneralServiceTest, ANoticeThatCannotBeShownFailsItsCallAndTheServiceGoesOn)
{
    QStringList hooked;
    service->setHook([&hooked](const QString& method, const QDBusMessage&) {
        hooked << method;
        if (method == QLatin1String("SQLReconnectShow"))
            throw Failure(5, QStringLiteral("no notice can be shown"));
    });
    QDBusConnection c = client("c");
    const QString path = create(c);
    const QDBusMessage failed = call(c, path, General, "SQLReconnectShow");
    EXPECT_EQ(failed.errorName(), QStringLiteral("org.freedesktop.DBus.Error.Failed"));
    EXPECT_EQ(failed.errorMessage(), QStringLiteral("no notice can be shown"));
    EXPECT_EQ(call(c, path, General, "SQLReconnectShutdown").type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(hooked, QStringList({"SQLReconnectShow", "SQLReconnectShutdown"}));
    EXPECT_FALSE(create(c).isEmpty());
}

TEST_F(GeneralServiceTest, TwoObjectsGetTwoDialogsAndEachCallEndsWithItsOwn)
{
    show = RegistryRead::ofText("1");
    QDBusConnection a = client("a");
    QDBusConnection b = client("b");
    const QString pathA = create(a);
    const QString pathB = create(b);
    QSignalSpy shown(service.get(), &GeneralService::dialogShown);

    auto callA = report(a, pathA, "first");
    auto callB = report(b, pathB, "second");
    // Both dialogShown signals may arrive during one wait, hence the loop on the count.
    while (shown.size() < 2)
        ASSERT_TRUE(shown.wait(20000));
    frmMsg* dialogA = dialogShowing("first");
    frmMsg* dialogB = dialogShowing("second");
    ASSERT_TRUE(dialogA && dialogB);
    EXPECT_NE(dialogA, dialogB);

    // Clicking Command2 answers only that dialog's call; A's call stays pending and its dialog
    // stays visible.
    dialogB->Command2->click();
    EXPECT_EQ(callB->wait().type(), QDBusMessage::ReplyMessage);
    EXPECT_FALSE(callA->watcher.isFinished());
    EXPECT_TRUE(dialogA->isVisible());

    dialogA->Command2->click();
    EXPECT_EQ(callA->wait().type(), QDBusMessage::ReplyMessage);
    EXPECT_FALSE(QFile::exists(store.storePath())) << "\"Não enviar\" stores nothing";
}

TEST_F(GeneralServiceTest, ReportsThroughOneObjectTakeTurnsInItsDialog)
{
    show = RegistryRead::ofText("1");
    QDBusConnection c = client("c");
    const QString path = create(c);
    QSignalSpy shown(service.get(), &GeneralService::dialogShown);

    auto first = report(c, path, "one");
    auto second = report(c, path, "two");
    ASSERT_TRUE(shown.wait(20000));
    frmMsg* dialog = dialogShowing("one");
    ASSERT_NE(dialog, nullptr);
    dialog->Command2->click();
    EXPECT_EQ(first->wait().type(), QDBusMessage::ReplyMessage);

    // The second dialogShown may already have come while first->wait() ran the event loop, so only
    // wait if it has not.
    if (shown.size() < 2) {
        ASSERT_TRUE(shown.wait(20000));
    }
    EXPECT_EQ(dialogShowing("two"), dialog) << "the object's one ErrorDialog is reused";
    EXPECT_FALSE(second->watcher.isFinished());
    dialog->Command2->click();
    EXPECT_EQ(second->wait().type(), QDBusMessage::ReplyMessage);
}

// Leaving the scope does not close the connection, which stays registered under its name until
// disconnectFromBus.
TEST_F(GeneralServiceTest, ObjectsOfAClientThatLeavesAreReleased)
{
    {
        QDBusConnection c = client("leaving");
        create(c);
        create(c);
    }
    QDBusConnection stays = client("stays");
    create(stays);
    ASSERT_EQ(service->objectCount(), 3);

    QSignalSpy changed(service.get(), &GeneralService::objectsChanged);
    QDBusConnection::disconnectFromBus(QStringLiteral("leaving"));
    // objectsChanged may fire once per object, so wait until only the staying client's object
    // remains.
    while (service->objectCount() > 1)
        ASSERT_TRUE(changed.wait(20000));
    EXPECT_EQ(service->objectCount(), 1);
}

TEST_F(GeneralServiceTest, EndsAfterSixtySecondsWithoutObjects)
{
    QSignalSpy idle(service.get(), &GeneralService::idle);
    // One millisecond short of sixty seconds with no objects gives no idle signal.
    time.advance(59'999);
    EXPECT_EQ(idle.size(), 0);

    QDBusConnection c = client("c");
    const QString path = create(c);
    time.advance(10 * 60'000);
    EXPECT_EQ(idle.size(), 0) << "an object keeps the service";

    // Release restarts the count: idle comes exactly 60,000 ms after the last object goes, not
    // earlier.
    call(c, path, General, "Release");
    time.advance(59'999);
    EXPECT_EQ(idle.size(), 0);
    time.advance(1);
    EXPECT_EQ(idle.size(), 1);
}

// The orderly end the pending-reports window asks for: not while a report is being handled
// (here an open error dialog), at once when the service is quiet.
TEST_F(GeneralServiceTest, EndWhenQuietWaitsForTheReportsInFlight)
{
    show = RegistryRead::ofText("1");
    QDBusConnection c = client("c");
    const QString path = create(c);
    QSignalSpy shown(service.get(), &GeneralService::dialogShown);
    QSignalSpy ending(service.get(), &GeneralService::ending);
    auto open = report(c, path, "still open");
    ASSERT_TRUE(shown.wait(20000));

    service->endWhenQuiet();
    // The round trip makes the event loop run, so the service has handled endWhenQuiet before
    // ending is checked.
    create(c); // a round trip: the service has looked at its state since
    EXPECT_EQ(ending.size(), 0) << "ended under an open dialog";

    dialogShowing("still open")->Command2->click();
    EXPECT_EQ(open->wait().type(), QDBusMessage::ReplyMessage);
    // ending may already have been emitted during open->wait().
    if (ending.isEmpty()) {
        ASSERT_TRUE(ending.wait(20000));
    }
    EXPECT_EQ(ending.size(), 1);
}

// What one connection may do to the service is bounded, and an object is its creator's.
TEST_F(GeneralServiceTest, BusInputIsBoundedAndObjectsBelongToTheirCreator)
{
    QDBusConnection owner = client("owner");
    QDBusConnection other = client("other");
    const QString path = create(owner);

    // Another connection can neither report through the object nor release it.
    const QDBusMessage foreignReport = report(other, path, "not mine")->wait();
    EXPECT_EQ(foreignReport.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    const QDBusMessage foreignRelease = call(other, path, General, "Release");
    EXPECT_EQ(foreignRelease.errorName(),
              QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    EXPECT_EQ(service->objectCount(), 1);
    EXPECT_FALSE(QFile::exists(store.storePath()));

    // A text over 64 Ki characters is cut and marked, not refused.
    const QString longText(100'000, u'x');
    EXPECT_EQ(report(owner, path, longText)->wait().type(), QDBusMessage::ReplyMessage);
    const QList<StoredRecord> records = ReportStoreReader::readRecords(*store.read());
    ASSERT_EQ(records.size(), 1);
    // 100,000 characters become exactly 65,536 including the " [...]" mark, so the cut text plus
    // the mark fits the limit.
    EXPECT_EQ(records[0].texts.description.size(), 64 * 1024);
    EXPECT_TRUE(records[0].texts.description.endsWith(QStringLiteral("x [...]")));

    // At most so many objects per connection; the others are not held up by it.
    for (int i = 1; i < GeneralService::ObjectsPerConnection; ++i)
        create(owner);
    const QDBusMessage refused = call(owner, "/", "Mendwell.Factory", "Create");
    EXPECT_EQ(refused.errorName(), QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded"));
    EXPECT_EQ(service->objectCount(), GeneralService::ObjectsPerConnection);
    EXPECT_FALSE(create(other).isEmpty());
}

// A report the store could not keep is answered with an error, not as if it were stored.
TEST_F(GeneralServiceTest, AReportThatCouldNotBeStoredEndsWithAnError)
{
    // A folder at the store's path makes storing fail, and the reply must then be Failed rather
    // than success.
    ASSERT_TRUE(QDir().mkpath(store.storePath())); // a folder where the store should be
    QDBusConnection c = client("c");
    const QDBusMessage reply = report(c, create(c), "nowhere to go")->wait();
    EXPECT_EQ(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.Failed"));
}

} // namespace
