// Ingest over loopback: many connections, one report each, as error dialogs send them.
//   bench_report_ingest [--reports N] [--concurrency C] [--database URL]
// Starts report-server (a fresh SQLite file unless --database names another), sends N
// reports over C connections at a time, waits until /api/problems counts all N, and prints
// the rate (first connection to the last report committed), the server's CPU per report and
// its peak memory.
#include "ServerProbe.h"
#include "support/ReportServerProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

using halvorn::test::ReportServerProcess;

namespace {

QByteArray message(int n)
{
    // A few hundred problems, tens of users, descriptions that vary.
    return QStringLiteral("2026-12-10 08:%1:%2#user%3#App%4#Module%5#Class%6#Proc%7#Falhou a "
                          "operação %8#")
        .arg(n / 60 % 60, 2, 10, QChar(u'0'))
        .arg(n % 60, 2, 10, QChar(u'0'))
        .arg(n % 37)
        .arg(n % 7)
        .arg(n % 11)
        .arg(n % 13)
        .arg(n % 5)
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
        connect(socket, &QTcpSocket::connected, socket, [socket, bytes] {
            socket->write(bytes);
            socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            ++m_finished;
            socket->deleteLater();
            next();
        });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](auto error) {
            if (error == QAbstractSocket::RemoteHostClosedError)
                return;
            ++m_failures;
            ++m_finished;
            socket->deleteLater();
            next();
        });
        socket->connectToHost(m_address, m_port);
    }
    QHostAddress m_address;
    quint16 m_port;
    int m_total;
    int m_started = 0;
    int m_finished = 0;
    int m_failures = 0;
};

qint64 storedCount(const ReportServerProcess& server)
{
    const auto r = server.get(QStringLiteral("/api/problems?per_page=1000"));
    qint64 sum = 0;
    for (const QJsonValue& p : QJsonDocument::fromJson(r.body).array())
        sum += p[QStringLiteral("count")].toInteger();
    return sum;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int reports = 50000;
    int concurrency = 32;
    QString database;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--reports"))
            reports = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--concurrency"))
            concurrency = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--database"))
            database = args[i + 1];
    }
    if (qEnvironmentVariableIsEmpty("HALVORN_BIN_DIR"))
        qputenv("HALVORN_BIN_DIR", HALVORN_BIN_DIR);
    QTemporaryDir folder;
    if (database.isEmpty())
        database = QStringLiteral("sqlite://") + folder.filePath(QStringLiteral("reports.db"));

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

    const double cpuBefore = ServerProbe::cpuSeconds(pid);
    QElapsedTimer clock;
    clock.start();
    Senders senders(address, port, reports, concurrency);
    while (!senders.done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double sentSeconds = clock.nsecsElapsed() / 1e9;
    // Committed: the page counts them all (asked every 20 ms; the answer is the bound).
    while (storedCount(server) < before + reports - senders.failures() && clock.elapsed() < 120000)
        QThread::msleep(20);
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double cpu = ServerProbe::cpuSeconds(pid) - cpuBefore;
    const qint64 stored = storedCount(server) - before;
    std::printf("database: %s\n", qPrintable(database.section(u':', 0, 0)));
    std::printf("reports: %d over %d connections at a time, %d failed to send\n", reports,
                concurrency, senders.failures());
    std::printf("sent in %.2f s; all %lld committed after %.2f s: %.0f reports/s\n", sentSeconds,
                static_cast<long long>(stored), seconds, stored / seconds);
    std::printf("server CPU: %.2f s, %.1f us per report; peak RSS %.1f MiB\n", cpu,
                cpu / stored * 1e6, ServerProbe::memoryMiB(pid, "VmHWM"));
    return server.stop() == 0 && stored == reports ? 0 : 1;
}
