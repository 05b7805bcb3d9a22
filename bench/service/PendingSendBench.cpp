// The pending-reports window of the built Mendwell sending a stored store to a report server
// on loopback: the service's CPU time over the whole send (about 1.2 s of pacing a record)
// and the time from "Enviar Dados" to the first message.
//   bench_pending_send [records]        (default 100)
// The service runs on a private bus with its test hooks, under the offscreen platform; the
// report server is a listener in this process on 127.0.0.1, which notes when the connection
// comes and when the first byte arrives.
#include "support/PrivateBus.h"
#include "support/ServiceWindows.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

using namespace halvorn;

namespace {

// The directory of the temporary registry where the ReportServer value below is written;
// HALVORN_REGISTRY_ROOT points the service at that registry.
const QString KeyDir = QStringLiteral("HKEY_LOCAL_MACHINE/SOFTWARE/Halvorn/Shared/Mendwell");

// User plus system CPU seconds of a process, from /proc/<pid>/stat.
double cpuSeconds(uint pid)
{
    // Returns −1 when the process has gone. The last ')' is searched because the command name in
    // parentheses may itself hold spaces or parentheses; +2 skips the ") ". Ticks are divided by
    // the system's clock rate, not a fixed 100.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // Fields 14 and 15 of the whole line (utime, stime) are 12 and 13 after the name.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / sysconf(_SC_CLK_TCK);
}

// Every call goes to Mendwell.General, so the bus starts the service for the first one if needed.
// A call blocks for up to 30 s.
QDBusMessage call(QDBusConnection& bus, const QString& path, const QString& iface,
                  const QString& member, const QList<QVariant>& args = {})
{
    QDBusMessage m =
        QDBusMessage::createMethodCall(QStringLiteral("Mendwell.General"), path, iface, member);
    m.setArguments(args);
    return bus.call(m, QDBus::Block, 30000);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A non-numeric argument gives atoi's 0, and so an empty store.
    const int records = argc > 1 ? std::atoi(argv[1]) : 100;

    QTemporaryDir registry, appData;
    QTcpServer server;
    // Port 0 lets the system choose a free port, which is read back when the server address is
    // written.
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }
    QElapsedTimer clock;
    // −1 marks "not seen yet". If no connection comes, the printed intervals are computed from −1.
    qint64 acceptedAt = -1, firstByteAt = -1;
    qint64 bytes = 0;
    // Each new connection overwrites acceptedAt, but firstByteAt keeps only the earliest byte
    // across all of them. The lambdas capture main's locals by reference, which stays valid
    // because events are only handled before main returns.
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* peer = server.nextPendingConnection();
        acceptedAt = clock.nsecsElapsed();
        QObject::connect(peer, &QTcpSocket::readyRead, [&, peer] {
            if (firstByteAt < 0)
                firstByteAt = clock.nsecsElapsed();
            bytes += peer->readAll().size();
        });
    });

    QDir().mkpath(registry.filePath(KeyDir));
    QFile value(registry.filePath(KeyDir + QStringLiteral("/ReportServer")));
    value.open(QIODevice::WriteOnly);
    value.write("127.0.0.1:" + QByteArray::number(server.serverPort()));
    value.close();
    QDir().mkpath(appData.filePath(QStringLiteral("Zozo07")));
    QFile store(appData.filePath(QStringLiteral("Zozo07/ErrorReport.txt")));
    store.open(QIODevice::WriteOnly);
    // Each record carries its index in the description, so no two records are equal. Lines end in
    // CRLF.
    for (int i = 0; i < records; ++i)
        store.write("\r\n--- Error Report ---\r\nHalvorn Software\r\nVorlan\r\nMain\r\nMain\r\n"
                    "Error Number = 10061 | Description = Connection refused " +
                    QByteArray::number(i) + "\r\n2026-12-09 06:00\r\n");
    store.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HALVORN_REGISTRY_ROOT"), registry.path());
    env.insert(QStringLiteral("HALVORN_COMMON_APPDATA"), appData.path());
    env.insert(QStringLiteral("HALVORN_TEST_HOOKS"), QStringLiteral("1"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    test::PrivateBus bus(QStringLiteral(HALVORN_DBUS_SERVICES), env);
    if (!bus.isRunning()) {
        std::fprintf(stderr, "no bus: %s\n", qPrintable(bus.error()));
        return 1;
    }
    QDBusConnection control = QDBusConnection::connectToBus(bus.address(), QStringLiteral("c"));
    test::WindowWatcher windows;
    // The watcher subscribes before CheckReports is called, so the Shown signal for frmCheck
    // cannot arrive before anyone listens.
    control.connect(QString(), QStringLiteral("/Test"), QStringLiteral("Mendwell.Test"),
                    QStringLiteral("Shown"), &windows, SLOT(onShown(QString, QString)));

    // Create answers with an object path as its first argument, and the next calls go to that
    // object.
    const QString object = call(control, QStringLiteral("/"), QStringLiteral("Mendwell.Factory"),
                                QStringLiteral("Create"))
                               .arguments()
                               .value(0)
                               .value<QDBusObjectPath>()
                               .path();
    call(control, object, QStringLiteral("Mendwell.General"), QStringLiteral("CheckReports"));
    call(control, object, QStringLiteral("Mendwell.General"), QStringLiteral("Release"));
    if (!windows.waitFor(QStringLiteral("frmCheck"), QString(), 20000)) {
        std::fprintf(stderr, "no pending-reports window\n");
        return 1;
    }
    // The pid is read after the window appears, when the service is certain to be running.
    const uint pid = control.interface()->servicePid(QStringLiteral("Mendwell.General")).value();

    // The CPU reading and the clock start just before the click, so neither includes the service's
    // startup.
    const double cpuBefore = cpuSeconds(pid);
    clock.start();
    const qint64 clickAt = clock.nsecsElapsed();
    call(control, QStringLiteral("/Test"), QStringLiteral("Mendwell.Test"), QStringLiteral("Click"),
         {QStringLiteral("frmCheck"), QStringLiteral("Command1")});
    // The wait of up to ten minutes ends when a message box containing "Todas as informações" is
    // shown.
    const bool done = windows.waitFor(QStringLiteral("MessageBox"),
                                      QStringLiteral("Todas as informações"), 10 * 60 * 1000);
    const double sendSeconds = clock.nsecsElapsed() / 1e9;
    const double cpu = cpuSeconds(pid) - cpuBefore;
    // The message box is closed so the service is left without an open dialog.
    call(control, QStringLiteral("/Test"), QStringLiteral("Mendwell.Test"), QStringLiteral("Close"),
         {QStringLiteral("Todas as informações")});

    std::printf("records: %d, all sent: %s, %lld bytes received\n", records, done ? "yes" : "NO",
                static_cast<long long>(bytes));
    std::printf("send: %.2f s wall, service CPU %.3f s (user+sys)\n", sendSeconds, cpu);
    std::printf("Enviar Dados to connection: %.2f ms; connection to first message: %.2f ms; "
                "Enviar Dados to first message: %.2f ms\n",
                (acceptedAt - clickAt) / 1e6, (firstByteAt - acceptedAt) / 1e6,
                (firstByteAt - clickAt) / 1e6);
    // The exit status is 1 when that message box never appeared.
    return done ? 0 : 1;
}
