// report-server: wires the report port, the ingest queue, the database thread and the page's
// thread.
#include "GracefulStop.h"
#include "IngestQueue.h"
#include "PageThread.h"
#include "ReportDatabase.h"
#include "ReportListener.h"
#include "ServerOptions.h"
#include "StderrLog.h"
#include "StopSignals.h"
#include "ThreadedBatchStore.h"
#include "platform/Clock.h"
#include "platform/Timer.h"

#include <QCoreApplication>

#include <cstdio>

using namespace halvorn;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const ParsedOptions parsed = parseServerOptions(app.arguments(), environment);
    switch (parsed.outcome) {
    case ParsedOptions::Outcome::Help:
    case ParsedOptions::Outcome::Version:
        std::printf("%s\n", qPrintable(parsed.text));
        return 0;
    case ParsedOptions::Outcome::Error:
        std::fprintf(stderr, "report-server: %s\nTry report-server --help.\n",
                     qPrintable(parsed.text));
        return 2;
    case ParsedOptions::Outcome::Run:
        break;
    }
    const ServerOptions& o = parsed.options;
    StderrLog log(environment.contains(QStringLiteral("JOURNAL_STREAM")));

    const QString url = o.database;
    ThreadedBatchStore store([url](QString& e) -> std::unique_ptr<ReportWriter> {
        return ReportDatabase::open(url, QStringLiteral("writer"), e);
    });
    QtTimer retry;
    IngestQueue queue(store, retry, log, IngestQueue::Options{});

    SystemClock clock;
    // The page, on its thread; its database connection, opened before anything is
    // committed, also creates or migrates the schema.
    PageThread page(
        {o.database, o.token, o.httpAddress, o.httpPort}, [&queue] { return queue.status(); }, log,
        clock);
    QString error;
    if (!page.start(error)) {
        log.error(error);
        return 1;
    }

    ReportListener::Options listening;
    listening.maxConnections = o.maxConnections;
    listening.idleTimeoutMs = o.idleTimeoutSeconds * 1000;
    ReportListener listener(listening, log, clock);
    QObject::connect(&listener, &ReportListener::received, &queue, &IngestQueue::add);
    QObject::connect(&queue, &IngestQueue::acceptingChanged, &listener,
                     &ReportListener::setAccepting);
    if (!listener.listen(o.listenAddress, o.listenPort)) {
        log.error(QStringLiteral("cannot listen for reports on %1: %2")
                      .arg(endpointText(o.listenAddress, o.listenPort), listener.errorString()));
        return 1;
    }
    // The stop is in place before the start-up lines say the server is up: a SIGTERM right
    // after them is an orderly stop, not the default end.
    QtTimer stopBound;
    GracefulStop stopping(listener, queue, stopBound, log, 10000);
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &stopping, &GracefulStop::stop);
    QObject::connect(&stopping, &GracefulStop::finished, &app,
                     [](int code) { QCoreApplication::exit(code); });
    std::printf("listening %s\nhttp %s\n",
                qPrintable(endpointText(listener.address(), listener.port())),
                qPrintable(endpointText(o.httpAddress, page.port())));
    std::fflush(stdout);

    return app.exec();
}
