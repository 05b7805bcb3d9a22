// Report round trips to the built Mendwell on a private bus, the reports stored silently
// (no "Show" value): cold (the bus starts the service for the call) and warm, and the
// throughput of 10 client processes reporting at once; each beside its floor, what the same
// work costs without the service: a bus ping (a call the bus daemon answers) plus one
// append and fsync to a file. Also how soon the service answers again after clients holding
// 10,000 objects leave the bus at once.
//   bench_mendwell_bus [benchmark flags]
//   bench_mendwell_bus --client <count> <prefix>   (the client processes it starts)
//   bench_mendwell_bus --floor <count> <file>      (the floor's client processes)
#include "platform/SystemLog.h"
#include "report_client/ReportClient.h"

#include "support/PrivateBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace halvorn;

namespace {

class CountingLog final : public SystemLog
{
public:
    void write(Priority, const QString&) override { ++errors; }
    int errors = 0;
};

const ReportTexts Texts{QStringLiteral("Halvorn Software"), QStringLiteral("Bench"),
                        QStringLiteral("Main"), QStringLiteral("Main"),
                        QStringLiteral("Error Number = 10061 | Description = Connection refused")};

// One private bus for the whole run, with the build tree's service file.
struct Environment
{
    Environment()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HALVORN_REGISTRY_ROOT"), registry.path());
        env.insert(QStringLiteral("HALVORN_COMMON_APPDATA"), appData.path());
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        bus = std::make_unique<test::PrivateBus>(QStringLiteral(HALVORN_DBUS_SERVICES), env);
        clientEnv = env;
        clientEnv.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
        control = QDBusConnection::connectToBus(bus->address(), QStringLiteral("bench-control"));
    }
    void stopService()
    {
        const QDBusReply<uint> pid =
            control.interface()->servicePid(QStringLiteral("Mendwell.General"));
        if (!pid.isValid() || pid.value() == 0)
            return;
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid.value(), 0));
        ::kill(static_cast<pid_t>(pid.value()), SIGTERM);
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 10000);
            close(fd);
        }
        // The bus forgets the name once the process has gone; wait for that too.
        while (control.interface()->isServiceRegistered(QStringLiteral("Mendwell.General")))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }

    QTemporaryDir registry;
    QTemporaryDir appData;
    std::unique_ptr<test::PrivateBus> bus;
    QProcessEnvironment clientEnv;
    QDBusConnection control{QString()};
};

Environment* environment = nullptr;

void BM_ReportCold(benchmark::State& state)
{
    CountingLog log;
    BusReportService service(log);
    for (auto _ : state) {
        state.PauseTiming();
        environment->stopService();
        state.ResumeTiming();
        service.report(Texts);
    }
    state.counters["errors"] = log.errors;
}
BENCHMARK(BM_ReportCold)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

void BM_ReportWarm(benchmark::State& state)
{
    CountingLog log;
    BusReportService service(log);
    service.report(Texts); // the service is running from here on
    for (auto _ : state)
        service.report(Texts);
    state.counters["errors"] = log.errors;
}
BENCHMARK(BM_ReportWarm)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The floor of one report: a round trip to the bus daemon and one append + fsync.
bool pingAndAppend(QDBusConnection& bus, int fd, const QByteArray& record)
{
    const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
    return reply.type() == QDBusMessage::ReplyMessage &&
           ::write(fd, record.constData(), static_cast<size_t>(record.size())) > 0 &&
           ::fsync(fd) == 0;
}

const QByteArray FloorRecord(180, 'r'); // about one stored record

void BM_PingAndFsyncFloor(benchmark::State& state)
{
    QDBusConnection bus = environment->control;
    const int fd = ::open(QFile::encodeName(environment->appData.filePath("floor.txt")),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    for (auto _ : state)
        if (!pingAndAppend(bus, fd, FloorRecord))
            state.SkipWithError("ping or append failed");
    ::close(fd);
}
BENCHMARK(BM_PingAndFsyncFloor)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// 10 client processes with 100 reports each (or, for the floor, 100 pings and appends to one
// shared file each), started together, until the last one ends; the rate counts reports.
void tenProcesses(benchmark::State& state, const QString& mode, const QString& arg)
{
    constexpr int Clients = 10;
    constexpr int Reports = 100;
    for (auto _ : state) {
        std::vector<std::unique_ptr<QProcess>> clients;
        for (int c = 0; c < Clients; ++c) {
            auto p = std::make_unique<QProcess>();
            p->setProcessEnvironment(environment->clientEnv);
            p->start(QCoreApplication::applicationFilePath(),
                     {mode, QString::number(Reports),
                      arg.isEmpty() ? QStringLiteral("c%1").arg(c) : arg});
            clients.push_back(std::move(p));
        }
        for (auto& p : clients)
            p->waitForFinished(600000);
    }
    state.SetItemsProcessed(state.iterations() * Clients * Reports);
}
void BM_TenClients(benchmark::State& state)
{
    tenProcesses(state, QStringLiteral("--client"), QString());
}
BENCHMARK(BM_TenClients)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
void BM_TenClientsFloor(benchmark::State& state)
{
    tenProcesses(state, QStringLiteral("--floor"), environment->appData.filePath("shared.txt"));
}
BENCHMARK(BM_TenClientsFloor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Ten connections holding 1,000 objects each leave the bus at once: the time until the
// service answers the next call.
void BM_RecoveryAfterTenThousandObjectsLeave(benchmark::State& state)
{
    CountingLog log;
    BusReportService(log).report(Texts); // the service is running
    const auto create = [](QDBusConnection& bus) {
        return bus.call(QDBusMessage::createMethodCall(
                            QStringLiteral("Mendwell.General"), QStringLiteral("/"),
                            QStringLiteral("Mendwell.Factory"), QStringLiteral("Create")),
                        QDBus::Block, 60000);
    };
    for (auto _ : state) {
        state.PauseTiming();
        QStringList names;
        for (int c = 0; c < 10; ++c) {
            const QString name = QStringLiteral("holder%1").arg(c);
            names << name;
            QDBusConnection bus = QDBusConnection::connectToBus(environment->bus->address(), name);
            for (int i = 0; i < 1000; ++i)
                create(bus);
        }
        state.ResumeTiming();
        for (const QString& name : names)
            QDBusConnection::disconnectFromBus(name);
        create(environment->control);
    }
}
BENCHMARK(BM_RecoveryAfterTenThousandObjectsLeave)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--floor") {
        QDBusConnection bus = QDBusConnection::sessionBus();
        const int fd = ::open(argv[3], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        const int count = QByteArray(argv[2]).toInt();
        for (int i = 0; i < count; ++i)
            if (!pingAndAppend(bus, fd, FloorRecord))
                return 1;
        return 0;
    }
    if (argc == 4 && QByteArray(argv[1]) == "--client") {
        CountingLog log;
        BusReportService service(log);
        const int count = QByteArray(argv[2]).toInt();
        for (int i = 0; i < count; ++i)
            service.report(Texts);
        return log.errors == 0 ? 0 : 1;
    }
    Environment env;
    if (!env.bus->isRunning())
        return 1;
    environment = &env;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    env.stopService();
    environment = nullptr;
    return 0;
}
