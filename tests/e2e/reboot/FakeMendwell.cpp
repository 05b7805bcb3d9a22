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
    m_serving = true;
}

FakeMendwell::~FakeMendwell()
{
    {
        QDBusConnection bus(m_connectionName);
        bus.unregisterService(QStringLiteral("Mendwell.General"));
        bus.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
}

QDBusObjectPath FakeMendwell::Create()
{
    const QString path = QStringLiteral("/General/%1").arg(++created);
    auto* general = new FakeGeneral(*this);
    QDBusConnection(m_connectionName)
        .registerObject(path, general, QDBusConnection::ExportAllSlots);
    return QDBusObjectPath(path);
}

} // namespace halvorn::test
