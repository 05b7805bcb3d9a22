// The caller's window object over a private bus: which Frm values name one, and that
// reading hwnd and cancelling never hold the service up, whatever the caller does.
#include "service/notices/BusCallerWindow.h"

#include "support/PrivateBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace halvorn;
using namespace halvorn::test;

namespace {

// A caller's window object; `hang` keeps its SQLCancelConnection from ever answering.
class CallerObject : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "Mendwell.CallerWindow")
    Q_PROPERTY(int hwnd READ hwnd)
public:
    // `m_hang` is set per instance: the fixture exports a window that answers at once, and the
    // cancel test registers its own hanging one.
    explicit CallerObject(bool hang) : m_hang(hang) {}
    int hwnd() const { return 0x1c00005; }
    bool m_hang;
    QDBusMessage held;

signals:
    void cancelled();

public slots:
    // The signal is emitted in both modes, so a spy sees that the call arrived even when no reply
    // is ever sent.
    void SQLCancelConnection()
    {
        if (m_hang) {
            // With a delayed reply, QtDBus sends no automatic answer. Keeping the message in
            // `held` leaves the service's call unanswered for the rest of the test, and the test
            // also reads its member and interface from it.
            setDelayedReply(true);
            held = message();
        }
        emit cancelled();
    }
};

// An object whose hwnd is a text: the wrong type.
class TextHwnd : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "Mendwell.CallerWindow")
    Q_PROPERTY(QString hwnd READ hwnd)
public:
    QString hwnd() const { return QStringLiteral("0x1c00005"); }
};

// Only the arguments vary between rows. The first argument fills the message's service field, and
// that same name is expected back from BusCallerWindow::service().
QDBusMessage noticeCall(const QString& sender, const QList<QVariant>& args)
{
    QDBusMessage m = QDBusMessage::createMethodCall(sender, QStringLiteral("/General/1"),
                                                    QStringLiteral("Mendwell.General"),
                                                    QStringLiteral("SQLReconnectShow"));
    m.setArguments(args);
    return m;
}

TEST(CallerWindowTest, OnlyAVariantHoldingAnObjectPathOtherThanRootNamesAWindowObject)
{
    // The connection named "none" is never opened, so every row's outcome rests on the call's
    // arguments alone.
    const QDBusConnection bus(QStringLiteral("none"));
    const QVariant path = QVariant::fromValue(QDBusObjectPath("/app/Window1"));
    const QVariant root = QVariant::fromValue(QDBusObjectPath("/"));
    // Only a QDBusVariant wrapping an object path other than "/" yields a window, and extra
    // arguments after it (PathAndFlags) do not change that. A bare path, text, a number, root or
    // no arguments all give null.
    const struct
    {
        const char* name;
        QList<QVariant> args;
        bool window;
    } rows[] = {
        {"NoArguments", {}, false},
        {"PathInVariant", {QVariant::fromValue(QDBusVariant(path))}, true},
        {"PathAndFlags", {QVariant::fromValue(QDBusVariant(path)), 7}, true},
        {"RootPath", {QVariant::fromValue(QDBusVariant(root))}, false},
        {"TextInVariant",
         {QVariant::fromValue(QDBusVariant(QStringLiteral("/app/Window1")))},
         false},
        {"NumberInVariant", {QVariant::fromValue(QDBusVariant(42))}, false},
        {"BarePathNotInAVariant", {path}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QDBusMessage call = noticeCall(QStringLiteral(":1.42"), row.args);
        const std::shared_ptr<CallerWindow> frm = BusCallerWindow::fromCall(bus, call);
        ASSERT_EQ(frm != nullptr, row.window);
        if (frm) {
            // A non-null result from fromCall is treated as a BusCallerWindow so that its
            // connection name and path can be checked.
            auto* onBus = static_cast<BusCallerWindow*>(frm.get());
            EXPECT_EQ(onBus->service(), QStringLiteral(":1.42")) << "the calling connection";
            EXPECT_EQ(onBus->path(), QStringLiteral("/app/Window1"));
        }
    }
}

// Two separate connections to one private bus: "service" acts as the notice service and "caller"
// exports the caller's window objects.
class CallerWindowBusTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isRunning()) << bus.error().toStdString();
        service = QDBusConnection::connectToBus(bus.address(), QStringLiteral("service"));
        caller = QDBusConnection::connectToBus(bus.address(), QStringLiteral("caller"));
        ASSERT_TRUE(service.isConnected());
        ASSERT_TRUE(caller.isConnected());
        // The normal window exports slots and properties, so both hwnd and SQLCancelConnection are
        // reachable. The text window exports only its property.
        ASSERT_TRUE(caller.registerObject(QStringLiteral("/app/Window1"), &window,
                                          QDBusConnection::ExportAllSlots |
                                              QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(caller.registerObject(QStringLiteral("/app/TextWindow"), &textWindow,
                                          QDBusConnection::ExportAllProperties));
    }
    void TearDown() override
    {
        // Deferred deletions are flushed while both connections still exist. Disconnecting by name
        // matters because connectToBus returns an existing connection of the same name, so the
        // next test would otherwise reuse this one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
        QDBusConnection::disconnectFromBus(QStringLiteral("caller"));
    }
    // Reads hwnd through `path` on `owner` and waits (bounded) for the answer.
    std::optional<std::optional<qint32>> readHwnd(const QString& owner, const QString& path)
    {
        BusCallerWindow frm(service, owner, path);
        std::optional<std::optional<qint32>> result;
        QObject done;
        // The name change on a local object wakes the spy. Waiting on the spy runs the event loop,
        // which lets the bus reply arrive.
        QSignalSpy spy(&done, &QObject::objectNameChanged);
        frm.hwnd([&](std::optional<qint32> id) {
            result = id;
            done.setObjectName(QStringLiteral("done"));
        });
        // If the callback already ran synchronously, its signal has passed, and waiting would only
        // sit out the full 10 s.
        if (!result)
            spy.wait(10000);
        return result;
    }

    PrivateBus bus;
    // These connections are placeholders with no name; SetUp replaces both.
    QDBusConnection service{QString()};
    QDBusConnection caller{QString()};
    CallerObject window{false};
    TextHwnd textWindow;
};

// Each failure (a text-typed property, a missing object, or a connection name absent from the bus)
// must still produce an answer, and that answer must be nothing.
TEST_F(CallerWindowBusTest, HwndIsReadFromTheCallersObjectAndAnyFailureGivesNothing)
{
    const QString owner = caller.baseService();
    const struct
    {
        const char* name;
        QString owner;
        QString path;
        std::optional<qint32> hwnd;
    } rows[] = {
        {"Exported", owner, "/app/Window1", 0x1c00005},
        {"WrongType", owner, "/app/TextWindow", std::nullopt},
        {"NoSuchObject", owner, "/app/Nothing", std::nullopt},
        {"ConnectionGone", ":1.9999", "/app/Window1", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = readHwnd(row.owner, row.path);
        ASSERT_TRUE(result.has_value()) << "no answer in time";
        EXPECT_EQ(*result, row.hwnd);
    }
}

// The hanging caller never replies to the cancel. The test checks that the held message is the
// service's SQLCancelConnection call and that a blocking Ping to the bus daemon still gets a
// reply, so the service's connection keeps serving while the cancel stays unanswered.
TEST_F(CallerWindowBusTest, CancellingReachesTheCallerAndAHangingCallerHoldsNothingUp)
{
    CallerObject hanging(true);
    ASSERT_TRUE(caller.registerObject(QStringLiteral("/app/Hanging"), &hanging,
                                      QDBusConnection::ExportAllSlots));
    QSignalSpy cancelled(&hanging, &CallerObject::cancelled);
    BusCallerWindow frm(service, caller.baseService(), QStringLiteral("/app/Hanging"));
    frm.SQLCancelConnection();
    ASSERT_TRUE(cancelled.wait(10000));
    EXPECT_EQ(hanging.held.member(), QStringLiteral("SQLCancelConnection"));
    EXPECT_EQ(hanging.held.interface(), QStringLiteral("Mendwell.CallerWindow"));

    // While the caller still holds that call unanswered, the service's connection serves
    // another round trip at once.
    const QDBusMessage ping = service.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
    EXPECT_EQ(ping.type(), QDBusMessage::ReplyMessage);

    // Gone from the bus: the request is dropped without a fault.
    BusCallerWindow gone(service, QStringLiteral(":1.9999"), QStringLiteral("/app/Window1"));
    // There is no assertion here: the test passes as long as cancelling toward an absent
    // connection returns without throwing.
    gone.SQLCancelConnection();
}

} // namespace

#include "CallerWindowTest.moc"
