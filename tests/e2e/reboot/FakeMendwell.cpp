/*
 * Serves Mendwell.Factory on a named connection. The constructor takes the service name and
 * watches for clients leaving. Create makes a numbered FakeGeneral and remembers which client
 * asked for it. release counts each object once, whether the count comes from Release() or from
 * its owner leaving.
 */
#include "FakeMendwell.h"

#include <QDBusConnectionInterface>

namespace halvorn::test {

FakeMendwell::FakeMendwell(const QString& address)
    : m_connectionName(QStringLiteral("fake-mendwell"))
{
    QDBusConnection bus = QDBusConnection::connectToBus(address, m_connectionName);
    if (!bus.isConnected()) {
        m_error = QStringLiteral("cannot connect to the bus: ") + bus.lastError().message();
        return;
    }
    if (!bus.registerObject(QStringLiteral("/"), this, QDBusConnection::ExportAllSlots)) {
        m_error = QStringLiteral("cannot register /");
        return;
    }
    if (!bus.registerService(QStringLiteral("Mendwell.General"))) {
        m_error = QStringLiteral("cannot own Mendwell.General: ") + bus.lastError().message();
        return;
    }
    m_watcher =
        new QDBusServiceWatcher(QString(), bus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString& who) {
        // keys(who) finds every path this client still holds. Once removed, a later Release() for
        // it counts nothing.
        const QStringList paths = m_owners.keys(who);
        for (const QString& path : paths)
            release(path);
    });
    m_serving = true;
}

void FakeMendwell::release(const QString& path)
{
    if (m_owners.remove(path) == 0)
        return;
    ++released;
    emit releasedChanged();
}

FakeMendwell::~FakeMendwell()
{
    {
        // The inner scope drops this handle before disconnectFromBus. Qt keeps a connection open
        // while handles to it remain.
        QDBusConnection bus(m_connectionName);
        bus.unregisterService(QStringLiteral("Mendwell.General"));
        bus.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
}

QDBusObjectPath FakeMendwell::Create()
{
    const QString path = QStringLiteral("/General/%1").arg(++created);
    auto* general = new FakeGeneral(*this, path);
    // A direct C++ call has no sender, so its object has no owner and only Release() frees it.
    if (calledFromDBus()) {
        m_owners.insert(path, message().service());
        m_watcher->addWatchedService(message().service());
    }
    QDBusConnection(m_connectionName)
        .registerObject(path, general, QDBusConnection::ExportAllSlots);
    return QDBusObjectPath(path);
}

} // namespace halvorn::test
