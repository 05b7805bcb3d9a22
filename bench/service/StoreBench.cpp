// Append time of the report store with 10, 10,000 and 100,000 records already in it (one
// write at the end under the lock, and an fsync), side by side with the floor: one O_APPEND
// write of the same record and an fsync on a file of the same size.
#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "platform/SystemLog.h"
#include "service/core/ReportStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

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
    QDir().mkpath(store.systemFolder());
    {
        QFile f(store.storePath());
        f.open(QIODevice::WriteOnly);
        f.write(record.repeated(state.range(0)));
    }
    for (auto _ : state)
        store.append(Texts);
    state.counters["store_bytes"] = static_cast<double>(QFileInfo(store.storePath()).size());
}
BENCHMARK(BM_Append)->Arg(10)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_AppendFloor(benchmark::State& state)
{
    QTemporaryDir dir;
    SystemClock clock;
    const QByteArray record = ReportStore::recordBytes(Texts, clock.now());
    const QString path = dir.filePath(QStringLiteral("floor.txt"));
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(record.repeated(state.range(0)));
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    for (auto _ : state) {
        if (::write(fd, record.constData(), static_cast<size_t>(record.size())) < 0 ||
            ::fsync(fd) != 0)
            state.SkipWithError("write failed");
    }
    ::close(fd);
}
BENCHMARK(BM_AppendFloor)->Arg(10)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
