// fill_report_database URL N: stores N synthetic reports (see SyntheticReports) into the
// report database at URL, in batches through ReportDatabase::store, and says how fast.
#include "SyntheticReports.h"

#include "report_server/ReportDatabase.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace halvorn;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool ok = false;
    // Only exactly two arguments, URL and a non-negative N, pass. Any other count leaves `ok`
    // false and exits with status 2. N = 0 opens the database and stores nothing.
    const qint64 total = args.size() == 3 ? args[2].toLongLong(&ok) : 0;
    if (!ok || total < 0) {
        std::fprintf(stderr, "usage: fill_report_database URL N\n");
        return 2;
    }
    QString error;
    std::unique_ptr<ReportDatabase> db = ReportDatabase::open(args[1], "fill", error);
    if (!db) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    constexpr int Batch = 4000; // reports per transaction
    bench::SyntheticReports reports(total, QDateTime::currentDateTimeUtc());
    QElapsedTimer clock;
    clock.start();
    while (reports.made() < total) {
        if (!db->store(reports.next(Batch), error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        // `made` grows by 4000 per batch, so the remainder falls below 4000 once per 100,000, for
        // example at 100,000 and 200,000. The \r keeps the progress on one line.
        if (reports.made() % 100000 < Batch)
            std::fprintf(stderr, "%lld reports\r", static_cast<long long>(reports.made()));
    }
    const double seconds = clock.elapsed() / 1000.0;
    // The rate is guarded against zero elapsed time. The held count includes any reports the
    // database had before this run.
    std::printf("%lld reports in %.1f s (%.0f reports/s); the database holds %lld\n",
                static_cast<long long>(total), seconds, seconds > 0 ? total / seconds : 0.0,
                static_cast<long long>(db->reportCount().value));
    return 0;
}
