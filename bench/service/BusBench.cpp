// Report round trips to the built Mendwell on a private bus, the reports stored silently
// (no "Show" value): cold (the bus starts the service for the call) and warm, and the
// throughput of 10 client processes reporting at once.
//   bench_mendwell_bus [benchmark flags]
//   bench_mendwell_bus --client <count> <prefix>   (the client processes it starts)
#include "platform/SystemLog.h"
#include "report_client/ReportClient.h"

#include "support/PrivateBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <csignal>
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

// 10 client processes with 100 reports each; the rate counts reports.
void BM_TenClients(benchmark::State& state)
{
    constexpr int Clients = 10;
    constexpr int Reports = 100;
    for (auto _ : state) {
        std::vector<std::unique_ptr<QProcess>> clients;
        for (int c = 0; c < Clients; ++c) {
            auto p = std::make_unique<QProcess>();
            p->setProcessEnvironment(environment->clientEnv);
            p->start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--client"), QString::number(Reports),
                      QStringLiteral("c%1").arg(c)});
            clients.push_back(std::move(p));
        }
        for (auto& p : clients)
            p->waitForFinished(600000);
    }
    state.SetItemsProcessed(state.iterations() * Clients * Reports);
}
BENCHMARK(BM_TenClients)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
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
