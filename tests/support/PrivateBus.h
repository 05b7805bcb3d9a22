#pragma once
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace halvorn::test {

// A session bus of the test's own: a dbus-daemon with a configuration whose services
// folder may hold .service files, so that names are activated as on a desktop. Services it
// starts inherit `environment` (point the registry and data folders at temporary ones).
// While it lives, DBUS_SESSION_BUS_ADDRESS in this process names it.
class PrivateBus
{
public:
    explicit PrivateBus(
        const QString& servicesDir = {},
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool isRunning() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }
    QString error() const { return m_error; }

    // Writes <servicesDir>/<name>.service starting `exec` (a helper for activation tests).
    static bool writeServiceFile(const QString& servicesDir, const QString& name,
                                 const QString& exec);

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
    QByteArray m_previousAddress;
    bool m_hadPreviousAddress = false;
};

} // namespace halvorn::test
