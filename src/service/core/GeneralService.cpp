/*
 * Serves a D-Bus factory at "/" whose Create call makes a numbered object at /General/<id> for the
 * calling connection. Each object queues its Report calls and passes them one at a time to the
 * ReportEntry. A call is answered only when the entry says it has finished, and one reusable
 * dialog per object may be shown meanwhile. Objects belong to their creating connection: only it
 * may use or release them, and they are all released when it leaves the bus. A release waits for
 * queued reports, and IdleWatch and endWhenQuiet decide when idle and ending are emitted.
 */
#include "GeneralService.h"

#include "service/core/IdleWatch.h"

#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDialog>
#include <QTimer>

#include <algorithm>

namespace halvorn {

namespace {

// Object paths are this prefix plus a decimal id; introspect and handle both read the rest with
// toULongLong, so "/General/7" gives 7 and "/General/x" matches no object.
const QString GeneralPrefix = QStringLiteral("/General/");
// Standard D-Bus error names, sent back through replyError.
const QString InvalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
const QString UnknownMethod = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
const QString UnknownObject = QStringLiteral("org.freedesktop.DBus.Error.UnknownObject");
const QString Failed = QStringLiteral("org.freedesktop.DBus.Error.Failed");
const QString AccessDenied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
const QString LimitsExceeded = QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded");

// A report text longer than this (characters) is cut, and the cut marked.
constexpr qsizetype ReportTextLimit = 64 * 1024;
const QString CutMarker = QStringLiteral(" [...]");

// Example: a 100000-character text keeps its first 65530 characters plus the six-character marker,
// exactly 65536 in all.
QString bounded(const QString& text)
{
    if (text.size() <= ReportTextLimit)
        return text;
    return text.left(ReportTextLimit - CutMarker.size()) + CutMarker;
}

// All four notices share one signature check and one hook; they differ only in the member name the
// hook receives.
const QStringList NoticeMethods = {
    QStringLiteral("SQLReconnectShow"), QStringLiteral("SQLReconnectShutdown"),
    QStringLiteral("SQLReconnectShowOK"), QStringLiteral("SQLReconnectShowBad")};

// Frm and Flags may be left out: no arguments, Frm alone (a variant, or any single value),
// or Frm and an int32 Flags.
bool isNoticeSignature(const QDBusMessage& message)
{
    const QList<QVariant> args = message.arguments();
    // Zero or one argument of any type passes; with two, the signature must end in the int32 code.
    if (args.size() > 2)
        return false;
    if (args.size() == 2)
        return message.signature().endsWith(u'i');
    return true;
}

// Introspection for "/" only; object paths get GeneralXml.
const char FactoryXml[] = "  <interface name=\"Mendwell.Factory\">\n"
                          "    <method name=\"Create\">\n"
                          "      <arg name=\"object\" type=\"o\" direction=\"out\"/>\n"
                          "    </method>\n"
                          "  </interface>\n";

// Frm and Flags are optional: the notice methods also take (v) and ().
const char GeneralXml[] = "  <interface name=\"Mendwell.General\">\n"
                          "    <method name=\"Report\">\n"
                          "      <arg name=\"stApplication\" type=\"s\" direction=\"in\"/>\n"
                          "      <arg name=\"stModule\" type=\"s\" direction=\"in\"/>\n"
                          "      <arg name=\"stClass\" type=\"s\" direction=\"in\"/>\n"
                          "      <arg name=\"stProcedure\" type=\"s\" direction=\"in\"/>\n"
                          "      <arg name=\"stDescription\" type=\"s\" direction=\"in\"/>\n"
                          "    </method>\n"
                          "    <method name=\"CheckReports\"/>\n"
                          "    <method name=\"SQLReconnectShow\">\n"
                          "      <arg name=\"Frm\" type=\"v\" direction=\"in\"/>\n"
                          "      <arg name=\"Flags\" type=\"i\" direction=\"in\"/>\n"
                          "    </method>\n"
                          "    <method name=\"SQLReconnectShutdown\">\n"
                          "      <arg name=\"Frm\" type=\"v\" direction=\"in\"/>\n"
                          "      <arg name=\"Flags\" type=\"i\" direction=\"in\"/>\n"
                          "    </method>\n"
                          "    <method name=\"SQLReconnectShowOK\">\n"
                          "      <arg name=\"Frm\" type=\"v\" direction=\"in\"/>\n"
                          "      <arg name=\"Flags\" type=\"i\" direction=\"in\"/>\n"
                          "    </method>\n"
                          "    <method name=\"SQLReconnectShowBad\">\n"
                          "      <arg name=\"Frm\" type=\"v\" direction=\"in\"/>\n"
                          "      <arg name=\"Flags\" type=\"i\" direction=\"in\"/>\n"
                          "    </method>\n"
                          "    <method name=\"Release\"/>\n"
                          "  </interface>\n";

} // namespace

// Hands every message and introspection request for "/" and its sub-paths to the service. A false
// result leaves the message to the bus library.
class GeneralService::Tree final : public QDBusVirtualObject
{
public:
    explicit Tree(GeneralService& service) : m_service(service) {}
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        return m_service.handle(message);
    }
    QString introspect(const QString& path) const override { return m_service.introspect(path); }

private:
    GeneralService& m_service;
};

GeneralService::GeneralService(QDBusConnection bus, ReportEntry& entry, DialogFactory makeDialog,
                               DialogFiller fillDialog, Timer& idleTimer,
                               std::function<bool()> anyWindowOpen, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_entry(entry), m_makeDialog(std::move(makeDialog)),
      m_fillDialog(std::move(fillDialog)), m_anyWindowOpen(std::move(anyWindowOpen)),
      m_tree(std::make_unique<Tree>(*this)),
      m_watcher(new QDBusServiceWatcher(QString(), m_bus,
                                        QDBusServiceWatcher::WatchForUnregistration, this))
{
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this,
            &GeneralService::releaseOwnedBy);
    // The predicate counts as activity any live object or, when the callback is given, an open
    // window.
    m_idle = new IdleWatch(
        idleTimer,
        [this] { return !m_objects.isEmpty() || (m_anyWindowOpen && m_anyWindowOpen()); }, this);
    connect(m_idle, &IdleWatch::idle, this, &GeneralService::idle);
}

GeneralService::~GeneralService()
{
    // Only set once start has registered the tree, so a service that never started unregisters
    // nothing.
    if (m_registered) {
        m_bus.unregisterService(QString::fromLatin1(ServiceName));
        m_bus.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    }
    // Dialogs of objects still held are deleted here, since the objects themselves go with the
    // map.
    for (const auto& object : std::as_const(m_objects))
        delete object->dialog.data();
}

// error must point to a string; it is written on each failure. The tree is registered before the
// name is owned, so calls arriving under the name already find their objects.
bool GeneralService::start(QString* error)
{
    if (!m_bus.isConnected()) {
        *error = QStringLiteral("not connected to the session bus: ") + m_bus.lastError().message();
        return false;
    }
    if (!m_bus.registerVirtualObject(QStringLiteral("/"), m_tree.get(), QDBusConnection::SubPath)) {
        *error = QStringLiteral("cannot register the objects: ") + m_bus.lastError().message();
        return false;
    }
    // Set before the name is requested, so the destructor still removes the tree when owning the
    // name fails.
    m_registered = true;
    if (!m_bus.registerService(QString::fromLatin1(ServiceName))) {
        *error = QStringLiteral("cannot own the name %1: %2")
                     .arg(QString::fromLatin1(ServiceName), m_bus.lastError().message());
        return false;
    }
    return true;
}

void GeneralService::windowsChanged()
{
    m_idle->poke();
    checkEnding();
}

void GeneralService::endWhenQuiet()
{
    // The flag is never cleared here: once asked, every later change of windows or reports checks
    // again.
    m_endRequested = true;
    checkEnding();
}

// Looked at from the event loop, once the window or call that changed has settled.
void GeneralService::checkEnding()
{
    // Several changes in one event-loop turn share one queued check.
    if (!m_endRequested || m_endCheckQueued)
        return;
    m_endCheckQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_endCheckQueued = false;
        // Busy while any object runs a report or has reports waiting, released or not.
        const bool busy = std::any_of(m_objects.cbegin(), m_objects.cend(), [](const auto& o) {
            return o->running || !o->reports.isEmpty();
        });
        if (!busy && !(m_anyWindowOpen && m_anyWindowOpen()))
            emit ending();
    });
}

QList<QDialog*> GeneralService::openDialogs() const
{
    QList<QDialog*> out;
    // Objects without a dialog, or with a hidden one, are left out.
    for (const auto& object : m_objects)
        if (object->dialog && object->dialog->isVisible())
            out.append(object->dialog.data());
    return out;
}

QString GeneralService::introspect(const QString& path) const
{
    if (path == QLatin1String("/"))
        return QString::fromLatin1(FactoryXml);
    if (path.startsWith(GeneralPrefix)) {
        bool ok = false;
        const quint64 id = path.mid(GeneralPrefix.size()).toULongLong(&ok);
        // A released object with reports still pending stays in the map and is still described.
        if (ok && m_objects.contains(id))
            return QString::fromLatin1(GeneralXml);
    }
    return {};
}

void GeneralService::replyError(const QDBusMessage& message, const QString& name,
                                const QString& text)
{
    m_bus.send(message.createErrorReply(name, text));
}

bool GeneralService::handle(const QDBusMessage& message)
{
    // Returning false leaves the message to the bus library.
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    const QString path = message.path();
    const QString iface = message.interface();
    const QString member = message.member();

    if (path == QLatin1String("/")) {
        if (member != QLatin1String("Create") ||
            !(iface.isEmpty() || iface == QLatin1String(FactoryInterface)))
            return false; // introspection and the like: answered by the bus library
        // Create with any argument is refused rather than ignored.
        if (!message.arguments().isEmpty()) {
            replyError(message, InvalidArgs, QStringLiteral("Create takes no arguments"));
            return true;
        }
        create(message);
        return true;
    }

    if (!path.startsWith(GeneralPrefix))
        return m_otherPaths && m_otherPaths(message);
    bool ok = false;
    const quint64 id = path.mid(GeneralPrefix.size()).toULongLong(&ok);
    const auto found = ok ? m_objects.find(id) : m_objects.end();
    // A released object is treated as gone even while its last reports finish, except that the
    // standard D-Bus interfaces are still left to the library.
    if (found == m_objects.end() || (*found)->released) {
        if (iface.startsWith(QLatin1String("org.freedesktop.DBus.")))
            return false;
        replyError(message, UnknownObject, QStringLiteral("no such object: ") + path);
        return true;
    }
    if (!iface.isEmpty() && iface != QLatin1String(GeneralInterface))
        return false;

    General& object = **found;
    // An object is its creator's: no other connection may report through it or release it.
    if (message.service() != object.owner) {
        replyError(message, AccessDenied,
                   QStringLiteral("%1 belongs to another connection").arg(path));
        return true;
    }
    if (member == QLatin1String("Report")) {
        // Exactly five texts; runNext reads arguments 0 to 4 without checking, relying on this.
        if (message.signature() != QLatin1String("sssss")) {
            replyError(message, InvalidArgs,
                       QStringLiteral("Report takes five texts (sssss), not (%1)")
                           .arg(message.signature()));
            return true;
        }
        report(object, message);
    } else if (member == QLatin1String("Release")) {
        // The reply goes out first, since release may only mark the object and finish later.
        m_bus.send(message.createReply());
        release(id);
    } else if (member == QLatin1String("CheckReports")) {
        if (!message.arguments().isEmpty()) {
            replyError(message, InvalidArgs, QStringLiteral("CheckReports takes no arguments"));
            return true;
        }
        // The reply is sent whether or not a CheckReports handler is set.
        if (m_checkReports)
            m_checkReports();
        m_bus.send(message.createReply());
    } else if (NoticeMethods.contains(member)) {
        if (!isNoticeSignature(message)) {
            replyError(message, InvalidArgs,
                       QStringLiteral("%1 takes (), (v) or (vi), not (%2)")
                           .arg(member, message.signature()));
            return true;
        }
        try {
            // Without a hook the notice simply succeeds; a hook that throws turns the call into a
            // Failed error.
            if (m_hook)
                m_hook(member, message);
        } catch (const Failure& f) {
            // A notice that cannot be shown fails the caller's call; the service goes on.
            replyError(message, Failed, f.description);
            return true;
        } catch (const std::exception& e) {
            replyError(message, Failed, QString::fromLocal8Bit(e.what()));
            return true;
        }
        m_bus.send(message.createReply());
    } else {
        replyError(message, UnknownMethod, QStringLiteral("no method ") + member);
    }
    return true;
}

void GeneralService::create(const QDBusMessage& message)
{
    const QString owner = message.service();
    // operator[] creates an empty set for a new owner, so the limit check and the watch test both
    // work on first use.
    QSet<quint64>& owned = m_byOwner[owner];
    if (owned.size() >= ObjectsPerConnection) {
        replyError(message, LimitsExceeded,
                   QStringLiteral("a connection may hold at most %1 objects; release some first")
                       .arg(ObjectsPerConnection));
        return;
    }
    auto object = std::make_shared<General>();
    // Ids come from a counter that only goes up, so a released id is not handed out again.
    object->id = m_nextId++;
    object->owner = owner;
    m_objects.insert(object->id, object);
    // Watched once per connection, from its first object until it leaves the bus.
    if (owned.isEmpty() && !owner.isEmpty() && !m_watched.contains(owner)) {
        m_watched.insert(owner);
        m_watcher->addWatchedService(owner);
    }
    owned.insert(object->id);
    m_idle->poke();
    emit objectsChanged();
    // The reply carries the new object's path.
    m_bus.send(message.createReply(
        QVariant::fromValue(QDBusObjectPath(GeneralPrefix + QString::number(object->id)))));
}

void GeneralService::report(General& object, const QDBusMessage& message)
{
    // The reply is sent later, from runNext's finished callback or its exception branch.
    message.setDelayedReply(true);
    object.reports.enqueue(message);
    if (!object.running)
        runNext(object.id);
}

void GeneralService::runNext(quint64 id)
{
    const auto found = m_objects.find(id);
    if (found == m_objects.end())
        return;
    // The copy keeps the object alive even if release erases it from the map during this call.
    const std::shared_ptr<General> object = *found;
    if (object->reports.isEmpty()) {
        // Empty queue: the object goes idle, and a release deferred while it was busy is carried
        // out now.
        object->running = false;
        if (object->released)
            release(id);
        m_idle->poke();
        checkEnding();
        return;
    }
    object->running = true;
    const QDBusMessage call = object->reports.dequeue();
    const QList<QVariant> a = call.arguments();
    const ReportTexts texts{bounded(a.at(0).toString()), bounded(a.at(1).toString()),
                            bounded(a.at(2).toString()), bounded(a.at(3).toString()),
                            bounded(a.at(4).toString())};

    // The callback holds the call by value, so it can answer it after runNext has returned.
    const auto finished = [this, id, call](bool handled) {
        // A report the service could not keep is not announced as kept: the caller's client
        // then keeps it in its own log.
        m_bus.send(handled ? call.createReply()
                           : call.createErrorReply(Failed, QStringLiteral("the report could not "
                                                                          "be stored")));
        // The next report of this object starts from the event loop, not inside this one.
        QTimer::singleShot(0, this, [this, id] { runNext(id); });
    };
    const ReportEntry::DialogShower showDialog = [this, object](const ReportTexts& t,
                                                                std::function<void()> closed) {
        // The dialog is made once per object and reused for its later reports.
        if (!object->dialog)
            object->dialog = m_makeDialog ? m_makeDialog() : nullptr;
        QDialog* dialog = object->dialog.data();
        // No dialog from the factory: closed runs at once, so the report goes on without one.
        if (!dialog) {
            closed();
            return;
        }
        m_fillDialog(dialog, t);
        // Single-shot, so each report's closed callback runs once and does not build up across
        // reports on the same dialog.
        connect(
            dialog, &QDialog::finished, this, [closed = std::move(closed)] { closed(); },
            Qt::SingleShotConnection);
        dialog->open();
        emit dialogShown(dialog, t.description);
    };
    try {
        // Without a factory the entry gets an empty DialogShower.
        m_entry.Report(texts, m_makeDialog ? showDialog : ReportEntry::DialogShower(), finished);
    } catch (const std::exception& e) {
        replyError(call, Failed, QString::fromLocal8Bit(e.what()));
        QTimer::singleShot(0, this, [this, id] { runNext(id); });
    }
}

void GeneralService::release(quint64 id)
{
    const auto found = m_objects.find(id);
    if (found == m_objects.end())
        return;
    const std::shared_ptr<General> object = *found;
    // Busy objects are only marked; runNext calls release again once their queue is empty.
    if (object->running || !object->reports.isEmpty()) {
        object->released = true; // released once its reports have finished
        return;
    }
    if (object->dialog)
        object->dialog->deleteLater();
    m_objects.erase(found);
    // The owner's set loses this id, but the owner's map entry stays until releaseOwnedBy removes
    // it.
    const auto owned = m_byOwner.find(object->owner);
    if (owned != m_byOwner.end())
        owned->remove(id);
    m_idle->poke();
    emit objectsChanged();
}

// The connection left the bus: its objects go (each after its running report), and it is no
// longer watched. Linear in the number of its objects.
void GeneralService::releaseOwnedBy(const QString& owner)
{
    // Copied because release removes ids from the owner's set while this loop runs.
    const QSet<quint64> ids = m_byOwner.value(owner);
    for (const quint64 id : ids)
        release(id);
    if (m_watched.remove(owner))
        m_watcher->removeWatchedService(owner);
    const auto owned = m_byOwner.find(owner);
    // The entry goes only when empty; an owner whose objects are still finishing keeps it.
    if (owned != m_byOwner.end() && owned->isEmpty())
        m_byOwner.erase(owned);
}

} // namespace halvorn
