/*
 * Reaches a caller's window object over D-Bus. fromCall checks a notice call's first argument and,
 * when it names a usable object path, binds that path to the connection that sent the call. hwnd
 * and SQLCancelConnection then talk to that object without making the service wait on the caller.
 */
#include "BusCallerWindow.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace halvorn {

BusCallerWindow::BusCallerWindow(QDBusConnection bus, QString service, QString path)
    : m_bus(std::move(bus)), m_service(std::move(service)), m_path(std::move(path))
{
}

std::shared_ptr<CallerWindow> BusCallerWindow::fromCall(const QDBusConnection& bus,
                                                        const QDBusMessage& call)
{
    const QList<QVariant> args = call.arguments();
    // Rejects a call with no arguments, a first argument that is not a variant, or no sender name,
    // since the object could not be addressed.
    if (args.isEmpty() || args.constFirst().metaType() != QMetaType::fromType<QDBusVariant>() ||
        call.service().isEmpty())
        return nullptr;
    const QVariant frm = args.constFirst().value<QDBusVariant>().variant();
    if (frm.metaType() != QMetaType::fromType<QDBusObjectPath>())
        return nullptr;
    const QString path = frm.value<QDBusObjectPath>().path();
    if (path.isEmpty() || path == QLatin1String("/"))
        return nullptr;
    return std::make_shared<BusCallerWindow>(bus, call.service(), path);
}

void BusCallerWindow::hwnd(std::function<void(std::optional<qint32>)> done)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        m_service, m_path, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << QString::fromLatin1(Interface) << QStringLiteral("hwnd");
    // No auto-start: a call to a caller that has left the bus must not cause any service to be
    // started.
    get.setAutoStartService(false);
    // The watcher deletes itself once the reply arrives, so each hwnd call leaves nothing behind.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [done = std::move(done)](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         const QDBusPendingReply<QDBusVariant> reply = *w;
                         if (reply.isError()) {
                             done(std::nullopt);
                             return;
                         }
                         const QVariant value = reply.value().variant();
                         // Any reply type other than int32 counts as no hwnd.
                         if (value.metaType() != QMetaType::fromType<qint32>()) {
                             done(std::nullopt);
                             return;
                         }
                         done(value.value<qint32>());
                     });
}

void BusCallerWindow::SQLCancelConnection()
{
    QDBusMessage cancel = QDBusMessage::createMethodCall(
        m_service, m_path, QString::fromLatin1(Interface), QStringLiteral("SQLCancelConnection"));
    cancel.setAutoStartService(false);
    // Sent without waiting for an answer: a caller that hangs in its cancel must not hold
    // up the service, whose other clients' calls are served on this same thread.
    m_bus.send(cancel);
}

} // namespace halvorn
