// The page's questions over a database of 1,000,000 reports in SQLite (medians of repeated
// runs), and store throughput in batches of 1000 into SQLite and PostgreSQL (fsync on).
//
//   HALVORN_BENCH_DATABASE  the SQLite file of the query runs (default
//                           <temp>/halvorn-bench/reports-1M.db); filled first when it does not
//                           hold HALVORN_BENCH_REPORTS reports (default 1000000)
#include "SyntheticReports.h"

#include "report_server/ReportDatabase.h"
#include "support/PostgresCluster.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

using namespace halvorn;

namespace {

// Reports per store call while filling the query database; 1,000,000 reports take 250 calls, with
// no short last batch.
constexpr int FillBatch = 4000;
// Reports per timed store call, so a store benchmark's items per second count reports, not calls.
constexpr int StoreBatch = 1000;

// Used where there is no benchmark state to skip: it prints the open error and ends the whole
// process with status 1, so callers never see a null database.
std::unique_ptr<ReportDatabase> openOrDie(const QString& url, const QString& name)
{
    QString error;
    std::unique_ptr<ReportDatabase> db = ReportDatabase::open(url, name, error);
    if (!db) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        std::exit(1);
    }
    return db;
}

// The query file is reused across runs and rebuilt only when its report count differs from the
// wanted total. For example, HALVORN_BENCH_REPORTS=1000 against an existing 1,000,000-report file
// deletes that file and fills a new one with 1000.
std::unique_ptr<ReportDatabase> queryDatabase()
{
    const QString path =
        qEnvironmentVariable("HALVORN_BENCH_DATABASE",
                             QDir::tempPath() + QStringLiteral("/halvorn-bench/reports-1M.db"));
    bool set = false;
    // An unset or unparsable variable leaves `set` false and falls back to 1,000,000. "0" parses,
    // so an empty database then matches without any filling.
    qint64 reports = qEnvironmentVariable("HALVORN_BENCH_REPORTS").toLongLong(&set);
    if (!set)
        reports = 1000000;
    const QString url = QStringLiteral("sqlite://") + path;
    std::unique_ptr<ReportDatabase> db = openOrDie(url, "queries");
    if (db->reportCount().value != reports) {
        // The connection is closed before the files are removed, and the -wal and -shm files go
        // with the main file. The reopened database therefore starts from nothing rather than
        // beside the old log files.
        db.reset();
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
        db = openOrDie(url, "queries");
        std::fprintf(stderr, "filling %s with %lld reports\n", qPrintable(path),
                     static_cast<long long>(reports));
        // The default seed makes every fill produce the same reports. Using the current time as
        // the end puts them in the year up to now, which the 30- and 60-day questions in main
        // depend on.
        bench::SyntheticReports synthetic(reports, QDateTime::currentDateTimeUtc());
        QString error;
        // next() returns a full batch until the total is reached, so `made` climbs by 4000 per
        // call and the loop ends after the batch that reaches `reports`.
        while (synthetic.made() < reports) {
            if (!db->store(synthetic.next(FillBatch), error)) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                std::exit(1);
            }
        }
    }
    return db;
}

// `ask` must return a value with ok() and error. The first failed answer marks the benchmark
// skipped with that error and stops its loop. Nine repetitions with aggregates only report the
// mean, median and deviation rather than each run.
template <typename Ask> void registerQuery(const char* name, Ask ask)
{
    benchmark::RegisterBenchmark(name,
                                 [ask](benchmark::State& state) {
                                     for (auto _ : state) {
                                         auto answer = ask();
                                         if (!answer.ok()) {
                                             state.SkipWithError(qPrintable(answer.error));
                                             break;
                                         }
                                         // Keeps the answer from being discarded as unused, so the
                                         // query work stays inside the timed loop.
                                         benchmark::DoNotOptimize(answer);
                                     }
                                 })
        ->Repetitions(9)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMicrosecond);
}

// Only store() is timed, because making the batch happens while timing is paused. The items count
// is iterations × 1000, which turns the wall time into reports per second.
void storeRun(benchmark::State& state, ReportDatabase& db)
{
    // Spread as 10,000,000 reports a year are: a run's batches cover a few days.
    bench::SyntheticReports synthetic(10000000, QDateTime::currentDateTimeUtc());
    QString error;
    for (auto _ : state) {
        state.PauseTiming();
        const QList<ReceivedReport> batch = synthetic.next(StoreBatch);
        state.ResumeTiming();
        if (!db.store(batch, error)) {
            state.SkipWithError(qPrintable(error));
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * StoreBatch);
}

// The folder is declared before the database, so it is destroyed after it: the database closes
// before its directory is deleted. The library may call this function several times while it
// settles the iteration count, and each call starts from a new empty file.
void BM_StoreSqlite(benchmark::State& state)
{
    QTemporaryDir folder;
    std::unique_ptr<ReportDatabase> db =
        openOrDie(QStringLiteral("sqlite://") + folder.path() + "/store.db", "store-sqlite");
    storeRun(state, *db);
}

// A cluster or database that cannot be created skips only this benchmark with the error, so the
// SQLite results are still reported. The database is destroyed before the cluster for the same
// ordering reason as in the SQLite run.
void BM_StorePostgres(benchmark::State& state)
{
    QString error;
    std::unique_ptr<test::PostgresCluster> cluster =
        test::PostgresCluster::create(error, /*durable=*/true);
    if (!cluster || !cluster->createDatabase("store", error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    std::unique_ptr<ReportDatabase> db = openOrDie(cluster->url("store"), "store-postgres");
    storeRun(state, *db);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    // The fill happens here, before any benchmark is registered or timed.
    std::unique_ptr<ReportDatabase> db = queryDatabase();
    const QDate today = QDate::currentDate();
    ProblemFilter byCount;
    byCount.order = ProblemFilter::Order::Count;
    const qint64 top = db->problems(byCount).value.rows.value(0).id; // the most reported
    ProblemFilter application;
    // "Vorlan" is the first entry of SyntheticReports' application list, which it gives to
    // synthetic problems 0, 6, 12 and so on, including the most reported one.
    application.application = QStringLiteral("Vorlan");
    ProblemFilter user;
    // SyntheticReports writes users as "user0" to "user39" from 40·u². User 7 gets √(8/40) −
    // √(7/40) ≈ 2.9 % of reports, about 29,000 of 1,000,000.
    user.user = QStringLiteral("user7");
    user.order = ProblemFilter::Order::Count;
    ProblemFilter lastMonth;
    // Arrival times are spread evenly over 365 days, so the last 30 days hold about 30/365 ≈ 8 %
    // of the reports, about 82,000 of 1,000,000.
    lastMonth.from = today.addDays(-30);
    lastMonth.order = ProblemFilter::Order::Count;

    // The lambdas copy this raw pointer. `db` lives until main returns, which is after
    // RunSpecifiedBenchmarks, so the pointer outlives every query run.
    ReportDatabase* d = db.get();
    registerQuery("problems/recent", [=] { return d->problems({}); });
    registerQuery("problems/count", [=] { return d->problems(byCount); });
    registerQuery("problems/application", [=] { return d->problems(application); });
    registerQuery("problems/user_by_count", [=] { return d->problems(user); });
    registerQuery("problems/last_30_days_by_count", [=] { return d->problems(lastMonth); });
    registerQuery("problem", [=] { return d->problem(top); });
    registerQuery("reports/first_page", [=] { return d->reports(top, 0, 50); });
    registerQuery("variations", [=] { return d->variations(top, 20); });
    // From today − 59 to today inclusive makes 60 days.
    registerQuery("reports_per_day/60_days",
                  [=] { return d->reportsPerDay({}, {}, today.addDays(-59), today); });
    registerQuery("reports_per_day/60_days_one_problem",
                  [=] { return d->reportsPerDay({}, top, today.addDays(-59), today); });
    registerQuery("applications", [=] { return d->applications(); });
    registerQuery("report_count", [=] { return d->reportCount(); });
    // Wall-clock time: a commit's fsync and the server's work are part of it.
    benchmark::RegisterBenchmark("store_1000/sqlite", BM_StoreSqlite)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(3)
        ->UseRealTime();
    benchmark::RegisterBenchmark("store_1000/postgresql", BM_StorePostgres)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(3)
        ->UseRealTime();

    // The store benchmarks use their own databases, never the query file.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
