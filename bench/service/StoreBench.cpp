// Append time of the report store with 10 and with 10,000 records already in it: every
// append copies the whole store into the temporary file, flushes it and renames it over.
#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "platform/SystemLog.h"
#include "service/core/ReportStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace halvorn;

namespace {

class NoBox final : public MessageBox
{
public:
    void show(const QString&, const QString&, Icon, std::function<void()> closed) override
    {
        if (closed)
            closed();
    }
};
class NoLog final : public SystemLog
{
public:
    void write(Priority, const QString&) override {}
};

const ReportTexts Texts{QStringLiteral("Halvorn Software"), QStringLiteral("Vorlan"),
                        QStringLiteral("Main"), QStringLiteral("Main"),
                        QStringLiteral("Error Number = 10061 | Description = Connection refused")};

void BM_Append(benchmark::State& state)
{
    QTemporaryDir dir;
    NoBox box;
    NoLog log;
    SystemClock clock;
    ReportStore store([&] { return dir.path(); }, box, log, clock);
    const QByteArray record = ReportStore::recordBytes(Texts, clock.now());
    const QByteArray initial = record.repeated(state.range(0));
    QDir().mkpath(store.systemFolder());
    for (auto _ : state) {
        state.PauseTiming();
        {
            QFile f(store.storePath());
            f.open(QIODevice::WriteOnly);
            f.write(initial);
        }
        state.ResumeTiming();
        store.append(Texts);
    }
    state.counters["store_bytes"] = static_cast<double>(initial.size());
}
BENCHMARK(BM_Append)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
