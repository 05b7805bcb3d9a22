/*
 * Starts a dbus-daemon of the test's own from a configuration written into a temporary folder,
 * reads the address it prints and points DBUS_SESSION_BUS_ADDRESS at it. The destructor stops the
 * daemon and restores the earlier variable, or unsets it when there was none. If the constructor
 * fails, m_address stays empty and m_error holds the reason.
 */
#include "PrivateBus.h"

#include <QDir>
#include <QFile>

namespace halvorn::test {

PrivateBus::PrivateBus(const QString& servicesDir, const QProcessEnvironment& environment)
{
    // Saved before anything can fail, so the destructor restores the variable however far the
    // constructor got.
    m_hadPreviousAddress = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
    m_previousAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write bus configuration");
        return;
    }
    // The bus listens on a socket in the temporary folder. Its policy lets any client send
    // anywhere, own any name and eavesdrop.
    QByteArray xml =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n  <type>session</type>\n"
        "  <listen>unix:dir=" +
        m_dir.path().toUtf8() + "</listen>\n";
    if (!servicesDir.isEmpty())
        xml += "  <servicedir>" + QDir(servicesDir).absolutePath().toUtf8() + "</servicedir>\n";
    xml += "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n"
           "</busconfig>\n";
    f.write(xml);
    f.close();

    m_daemon.setProcessEnvironment(environment);
    // --nofork keeps the daemon as this QProcess's child, so it can be stopped; --print-address=1
    // writes the address to standard output.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(10000)) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString();
        return;
    }
    // The daemon prints its address once it listens; block on that line, not on a sleep.
    while (!m_daemon.canReadLine()) {
        if (!m_daemon.waitForReadyRead(10000)) {
            m_error = QStringLiteral("dbus-daemon printed no address");
            m_daemon.kill();
            m_daemon.waitForFinished();
            return;
        }
    }
    // The first complete line is the address, trimmed of its newline.
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
}

PrivateBus::~PrivateBus()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        // Five seconds for an orderly end after SIGTERM, then a kill.
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished();
        }
    }
    if (m_hadPreviousAddress)
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_previousAddress);
    else
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

bool PrivateBus::writeServiceFile(const QString& servicesDir, const QString& name,
                                  const QString& exec)
{
    // Creates the folder with any missing parents. The file is named after the bus name it
    // declares in its Name= line.
    QDir().mkpath(servicesDir);
    QFile f(QDir(servicesDir).filePath(name + QStringLiteral(".service")));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write("[D-BUS Service]\nName=" + name.toUtf8() + "\nExec=" + exec.toUtf8() + "\n");
    return true;
}

} // namespace halvorn::test
