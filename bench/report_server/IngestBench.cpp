// Ingest over loopback: many connections, one report each, as error dialogs send them.
//   bench_report_ingest [--reports N] [--concurrency C] [--database URL | --postgres]
// Starts report-server (a fresh SQLite file unless --database names another; --postgres
// makes a throw-away PostgreSQL cluster with fsync on and uses it), sends N reports over C
// connections at a time, waits until /api/problems counts all N, and prints the rate (first
// connection to the last report committed), the server's CPU per report, this process's
// CPU (the senders share the machine's cores with the server) and the server's memory.
#include "ServerProbe.h"
#include "support/PostgresCluster.h"
#include "support/ReportServerProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

#include <sys/resource.h>

using halvorn::test::PostgresCluster;
using halvorn::test::ReportServerProcess;

namespace {

constexpr int Problems = 251;         // distinct problems the messages name
constexpr quint32 Sources = 1000;     // loopback addresses the senders connect from, 127.1.x.y
constexpr int CommitBoundMs = 120000; // the longest wait for the last report to be committed

QByteArray message(int n)
{
    // A few hundred problems, tens of users, descriptions that vary.
    const int problem = n % Problems;
    return QStringLiteral("2026-12-10 08:%1:%2#user%3#App%4#Module%5#Class%6#Proc%7#Falhou a "
                          "operação %8#")
        .arg(n / 60 % 60, 2, 10, QChar(u'0'))
        .arg(n % 60, 2, 10, QChar(u'0'))
        .arg(n % 37)
        .arg(problem % 7)
        .arg(problem % 11)
        .arg(problem)
        .arg(problem % 5)
        .arg(n % 101)
        .toLatin1();
}

// C connections at a time until N reports have gone, each: connect, write, close.
class Senders : public QObject
{
public:
    Senders(QHostAddress address, quint16 port, int total, int concurrency)
        : m_address(address), m_port(port), m_total(total)
    {
        for (int i = 0; i < concurrency && m_started < m_total; ++i)
            next();
    }
    bool done() const { return m_finished == m_total; }
    int failures() const { return m_failures; }

private:
    void next()
    {
        if (m_started == m_total)
            return;
        const QByteArray bytes = message(m_started++);
        auto* socket = new QTcpSocket(this);
        // No system proxy look-up (libproxy reads /etc/services on every connect).
        socket->setProxy(QNetworkProxy::NoProxy);
        // Senders come from many loopback addresses, as from many machines: from one, the
        // sockets in TIME-WAIT use up its ephemeral ports within seconds and every connect
        // then searches the port range (kernel time that grows with the run).
        const quint32 source = m_started % Sources;
        socket->bind(
            QHostAddress(quint32(0x7f010000 | ((source / 250) << 8) | (source % 250 + 1))));
        connect(socket, &QTcpSocket::connected, socket, [socket, bytes] {
            socket->write(bytes);
            socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { finish(socket, false); });
        // A reset (RemoteHostClosedError) is a failure too: what was sent may be lost.
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] { finish(socket, true); });
        socket->connectToHost(m_address, m_port);
    }
    // Once per socket: an error after the connection was up may be followed by disconnected.
    void finish(QTcpSocket* socket, bool failed)
    {
        if (socket->property("finished").toBool())
            return;
        socket->setProperty("finished", true);
        if (failed)
            ++m_failures;
        ++m_finished;
        socket->deleteLater();
        next();
    }
    QHostAddress m_address;
    quint16 m_port;
    int m_total;
    int m_started = 0;
    int m_finished = 0;
    int m_failures = 0;
};

// The reports the page counts, summed over every page of the problem list; -1 when a page
// did not answer.
qint64 storedCount(const ReportServerProcess& server)
{
    qint64 sum = 0;
    for (int page = 1;; ++page) {
        const auto r = server.get(QStringLiteral("/api/problems?per_page=1000&page=%1").arg(page));
        if (r.status != 200)
            return -1;
        const QJsonArray problems = QJsonDocument::fromJson(r.body).array();
        for (const QJsonValue& p : problems)
            sum += p[QStringLiteral("count")].toInteger();
        if (problems.size() < 1000)
            return sum;
    }
}

double ownCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int reports = 50000;
    int concurrency = 32;
    bool postgres = false;
    QString database;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == QLatin1String("--postgres"))
            postgres = true;
        else if (args[i] == QLatin1String("--reports") && hasValue)
            reports = args[++i].toInt();
        else if (args[i] == QLatin1String("--concurrency") && hasValue)
            concurrency = args[++i].toInt();
        else if (args[i] == QLatin1String("--database") && hasValue)
            database = args[++i];
        else {
            std::fprintf(stderr, "usage: bench_report_ingest [--reports N] [--concurrency C] "
                                 "[--database URL | --postgres]\n");
            return 2;
        }
    }
    if (reports <= 0 || concurrency <= 0) {
        std::fprintf(stderr, "--reports and --concurrency want positive numbers\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("HALVORN_BIN_DIR"))
        qputenv("HALVORN_BIN_DIR", HALVORN_BIN_DIR);
    QTemporaryDir folder;
    std::unique_ptr<PostgresCluster> cluster;
    if (postgres) {
        QString error;
        cluster = PostgresCluster::create(error, /*durable=*/true);
        if (!cluster || !cluster->createDatabase(QStringLiteral("ingest"), error)) {
            std::fprintf(stderr, "no PostgreSQL cluster: %s\n", qPrintable(error));
            return 1;
        }
        database = cluster->url(QStringLiteral("ingest"));
    } else if (database.isEmpty()) {
        database = QStringLiteral("sqlite://") + folder.filePath(QStringLiteral("reports.db"));
    }

    ReportServerProcess server;
    if (!server.start(database)) {
        std::fprintf(stderr, "report-server did not start: %s\n", qPrintable(server.error()));
        return 1;
    }
    const qint64 pid = server.processId();
    const qint64 before = storedCount(server);
    const QString endpoint = server.reportEndpoint();
    const QHostAddress address(endpoint.section(u':', 0, 0));
    const quint16 port = quint16(endpoint.section(u':', 1).toUInt());
    std::printf("database: %s\nserver after start: VmRSS %.1f MiB, VmHWM %.1f MiB\n",
                qPrintable(database.section(u':', 0, 0)), ServerProbe::memoryMiB(pid, "VmRSS"),
                ServerProbe::memoryMiB(pid, "VmHWM"));

    const double cpuBefore = ServerProbe::cpuSeconds(pid);
    const double ownBefore = ownCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    Senders senders(address, port, reports, concurrency);
    while (!senders.done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double sentSeconds = clock.nsecsElapsed() / 1e9;
    const double ownSending = ownCpuSeconds() - ownBefore;
    // Committed: nothing is held any more and the page counts them all. /health is asked
    // every 20 ms (it does not touch the database); the count, a query over every problem,
    // only once nothing is held, so that the wait does not load the server it measures.
    const qint64 expected = before + reports - senders.failures();
    qint64 count = -1;
    while (clock.elapsed() < CommitBoundMs) {
        if (server.get(QStringLiteral("/health")).body.contains("\"held_reports\":0") &&
            (count = storedCount(server)) >= expected)
            break;
        QThread::msleep(20);
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double cpu = ServerProbe::cpuSeconds(pid) - cpuBefore;
    const qint64 stored = count - before;
    std::printf("reports: %d over %d connections at a time, %d failed to send\n", reports,
                concurrency, senders.failures());
    std::printf("sent in %.2f s (%.0f reports/s); all %lld committed after %.2f s: %.0f "
                "reports/s\n",
                sentSeconds, reports / sentSeconds, static_cast<long long>(stored), seconds,
                stored / seconds);
    std::printf("server CPU: %.2f s, %.1f us per report; sender CPU while sending: %.2f s, "
                "%.1f us per report\n",
                cpu, cpu / stored * 1e6, ownSending, ownSending / reports * 1e6);
    std::printf("server after the burst: VmRSS %.1f MiB, VmHWM %.1f MiB\n",
                ServerProbe::memoryMiB(pid, "VmRSS"), ServerProbe::memoryMiB(pid, "VmHWM"));
    std::fflush(stdout);
    const int exitCode = server.stop();
    if (stored != reports - senders.failures() || exitCode != 0)
        std::fprintf(stderr, "%lld reports missing; the server (exit code %d) wrote:\n%s\n",
                     static_cast<long long>(reports - senders.failures() - stored), exitCode,
                     server.errorOutput().right(8000).constData());
    return exitCode == 0 && stored == reports ? 0 : 1;
}
