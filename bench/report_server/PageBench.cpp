// The web page over HTTP against the running report-server on a SQLite file of N reports.
//   bench_report_pages [--reports N] [--database FILE] [--runs R] [--burst B]
// Fills FILE (default <build>/bench-data/reports-<N>.db) with fill_report_database when it
// does not hold N reports, starts report-server on a copy of it (FILE.run), GETs each page R times
// after one unmeasured request (each GET a new connection, timed from connect to the last byte),
// prints the median and 95th percentile of each, then the server's memory after start, after the
// pages and after a burst of B reports sent one a connection.
#include "ServerProbe.h"
#include "support/ReportServerProcess.h"

#include "report_server/ReportDatabase.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

using halvorn::ReportDatabase;
using halvorn::test::ReportServerProcess;

namespace {

constexpr int WaitMs = 60000;        // bound on one page, and on the burst's last commit
constexpr int FillBoundMs = 1800000; // bound on filling the file (1,000,000 take about 2 min)

struct Got
{
    int status = 0; // 0: no answer within the bound
    qint64 bytes = 0;
    double ms = 0;
};

// One GET on a connection of its own, read to the end of the body (Content-Length; the
// server keeps the connection open).
QByteArray fetch(quint16 port, const QString& path, QElapsedTimer& clock)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(WaitMs))
        return {};
    socket.write("GET " + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    qsizetype headEnd = -1;
    qint64 length = -1;
    while (clock.elapsed() < WaitMs) {
        if (headEnd < 0 && (headEnd = answer.indexOf("\r\n\r\n")) >= 0) {
            for (const QByteArray& line : answer.left(headEnd).split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
        }
        if (headEnd >= 0 && length >= 0 && answer.size() - headEnd - 4 >= length)
            break;
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
            break;
        socket.waitForReadyRead(int(std::max<qint64>(1, WaitMs - clock.elapsed())));
        answer += socket.readAll();
    }
    return answer;
}

Got get(quint16 port, const QString& path)
{
    Got got;
    QElapsedTimer clock;
    clock.start();
    const QByteArray answer = fetch(port, path, clock);
    got.ms = clock.nsecsElapsed() / 1e6;
    if (answer.startsWith("HTTP/1.")) {
        got.status = answer.mid(9, 3).toInt();
        got.bytes = answer.size() - answer.indexOf("\r\n\r\n") - 4;
    }
    return got;
}

QString bodyOf(quint16 port, const QString& path)
{
    QElapsedTimer clock;
    clock.start();
    const QByteArray answer = fetch(port, path, clock);
    return QString::fromUtf8(answer.mid(answer.indexOf("\r\n\r\n") + 4));
}

qint64 storedReports(const QString& file)
{
    if (!QFile::exists(file))
        return -1;
    QString error;
    std::unique_ptr<ReportDatabase> db =
        ReportDatabase::open(QStringLiteral("sqlite://") + file, QStringLiteral("count"), error);
    return db ? db->reportCount().value : -1;
}

bool fill(const QString& file, qint64 reports)
{
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(file + QLatin1String(suffix));
    QDir().mkpath(QFileInfo(file).path());
    std::fprintf(stderr, "filling %s with %lld reports\n", qPrintable(file),
                 static_cast<long long>(reports));
    QProcess filler;
    filler.setProcessChannelMode(QProcess::ForwardedChannels);
    filler.start(qEnvironmentVariable("HALVORN_BIN_DIR") + QStringLiteral("/fill_report_database"),
                 {QStringLiteral("sqlite://") + file, QString::number(reports)});
    if (!filler.waitForFinished(FillBoundMs)) {
        filler.kill();
        filler.waitForFinished();
        return false;
    }
    return filler.exitStatus() == QProcess::NormalExit && filler.exitCode() == 0;
}

void printMemory(const char* when, qint64 pid)
{
    std::printf("server %s: VmRSS %.1f MiB, VmHWM %.1f MiB\n", when,
                ServerProbe::memoryMiB(pid, "VmRSS"), ServerProbe::memoryMiB(pid, "VmHWM"));
}

// B reports, one a connection, one after another; true when all went.
bool burst(const QString& endpoint, int reports)
{
    const QHostAddress address(endpoint.section(u':', 0, 0));
    const quint16 port = quint16(endpoint.section(u':', 1).toUInt());
    for (int i = 0; i < reports; ++i) {
        QTcpSocket socket;
        // From many loopback addresses, so that no one runs short of ephemeral ports.
        socket.bind(QHostAddress(quint32(0x7f020000 | ((i % 1000 / 250) << 8) | (i % 250 + 1))));
        socket.connectToHost(address, port);
        if (!socket.waitForConnected(WaitMs))
            return false;
        socket.write(
            QStringLiteral("%1#user%2#Vorlan#modMain#frmSend#Ligar#Sem resposta %3#")
                .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                .arg(i % 40)
                .arg(i % 7)
                .toLatin1());
        socket.disconnectFromHost();
        if (socket.state() != QAbstractSocket::UnconnectedState &&
            !socket.waitForDisconnected(WaitMs))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Loopback only: no system proxy look-up on every connection (it costs more than a page).
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    if (qEnvironmentVariableIsEmpty("HALVORN_BIN_DIR"))
        qputenv("HALVORN_BIN_DIR", HALVORN_BIN_DIR);
    qint64 reports = 1000000;
    int runs = 30;
    int burstReports = 20000;
    QString file;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--reports"))
            reports = args[i + 1].toLongLong();
        else if (args[i] == QLatin1String("--database"))
            file = args[i + 1];
        else if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--burst"))
            burstReports = args[i + 1].toInt();
    }
    if (reports <= 0 || runs <= 0 || burstReports < 0 || args.size() % 2 == 0) {
        std::fprintf(stderr, "usage: bench_report_pages [--reports N] [--database FILE] "
                             "[--runs R] [--burst B]\n");
        return 2;
    }
    if (file.isEmpty())
        file = QStringLiteral(HALVORN_BENCH_DATA "/reports-%1.db").arg(reports);
    if (storedReports(file) != reports && !fill(file, reports)) {
        std::fprintf(stderr, "could not fill %s\n", qPrintable(file));
        return 1;
    }

    // The server runs on a copy, so that the burst leaves the filled file as it was.
    const QString copy = file + QStringLiteral(".run");
    for (const char* suffix : {"", "-wal", "-shm"}) {
        QFile::remove(copy + QLatin1String(suffix));
        if (QFile::exists(file + QLatin1String(suffix)) &&
            !QFile::copy(file + QLatin1String(suffix), copy + QLatin1String(suffix))) {
            std::fprintf(stderr, "cannot copy %s\n", qPrintable(file));
            return 1;
        }
    }
    ReportServerProcess server;
    if (!server.start(QStringLiteral("sqlite://") + copy)) {
        std::fprintf(stderr, "report-server did not start: %s\n", qPrintable(server.error()));
        return 1;
    }
    const qint64 pid = server.processId();
    const quint16 port = server.httpPort();
    std::printf("%lld reports in %s\n", static_cast<long long>(reports), qPrintable(file));
    printMemory("after start", pid);

    // The most reported problem, and the last page of its reports.
    const QJsonArray top =
        QJsonDocument::fromJson(
            bodyOf(port, QStringLiteral("/api/problems?order=count&per_page=1")).toUtf8())
            .array();
    const qint64 id = top[0][QStringLiteral("id")].toInteger();
    const qint64 count = top[0][QStringLiteral("count")].toInteger();
    const qint64 lastPage = (count + 49) / 50;
    std::printf("largest problem: %lld with %lld reports (%lld pages of 50)\n",
                static_cast<long long>(id), static_cast<long long>(count),
                static_cast<long long>(lastPage));
    const QDate today = QDate::currentDate();
    const QString day = QStringLiteral("yyyy-MM-dd");
    const QList<std::pair<const char*, QString>> pages = {
        {"overview", QStringLiteral("/")},
        {"overview by count", QStringLiteral("/?ordem=ocorrencias")},
        {"overview, one application", QStringLiteral("/?aplicacao=Vorlan")},
        {"overview, one user by count", QStringLiteral("/?utilizador=user7&ordem=ocorrencias")},
        {"overview, last 30 days by count",
         QStringLiteral("/?de=%1&ordem=ocorrencias").arg(today.addDays(-30).toString(day))},
        {"overview, a year's range",
         QStringLiteral("/?de=%1&ate=%2")
             .arg(today.addDays(-365).toString(day), today.toString(day))},
        {"overview, a year's range by count",
         QStringLiteral("/?de=%1&ate=%2&ordem=ocorrencias")
             .arg(today.addDays(-365).toString(day), today.toString(day))},
        {"problem page (largest)", QStringLiteral("/problems/%1").arg(id)},
        {"problem page, middle page",
         QStringLiteral("/problems/%1?pagina=%2").arg(id).arg(lastPage / 2)},
        {"problem page, last page", QStringLiteral("/problems/%1?pagina=%2").arg(id).arg(lastPage)},
        {"/api/problems", QStringLiteral("/api/problems")},
        {"/api/problems?per_page=1000", QStringLiteral("/api/problems?per_page=1000")},
        {"/api/problems/<id>/reports, last page",
         QStringLiteral("/api/problems/%1/reports?page=%2").arg(id).arg(lastPage)},
    };
    std::printf("%-40s %7s %9s %9s %9s %9s\n", "page", "status", "bytes", "median", "p95", "max");
    bool allOk = true;
    for (const auto& [name, path] : pages) {
        const Got warm = get(port, path);
        std::vector<double> ms;
        Got last = warm;
        for (int i = 0; i < runs; ++i) {
            last = get(port, path);
            allOk = allOk && last.status == 200;
            ms.push_back(last.ms);
        }
        std::sort(ms.begin(), ms.end());
        const auto at = [&](double q) {
            return ms[std::min(ms.size() - 1, size_t(q * ms.size()))];
        };
        std::printf("%-40s %7d %9lld %7.1f ms %6.1f ms %6.1f ms\n", name, last.status,
                    static_cast<long long>(last.bytes), ms[ms.size() / 2], at(0.95), ms.back());
        std::fflush(stdout);
    }
    printMemory("after the pages", pid);

    if (burstReports > 0) {
        QElapsedTimer clock;
        clock.start();
        if (!burst(server.reportEndpoint(), burstReports)) {
            std::fprintf(stderr, "the burst did not go\n");
            return 1;
        }
        // Stored: nothing held any more (the health page says how many are held).
        while (
            clock.elapsed() < WaitMs &&
            !bodyOf(port, QStringLiteral("/health")).contains(QLatin1String("\"held_reports\":0")))
            QThread::msleep(20);
        std::printf("burst of %d reports sent and stored in %.1f s\n", burstReports,
                    clock.elapsed() / 1000.0);
        printMemory("after the burst", pid);
        const Got overview = get(port, QStringLiteral("/"));
        std::printf("overview after the burst: %.1f ms\n", overview.ms);
        printMemory("after the burst and one overview", pid);
    }
    return server.stop() == 0 && allOk ? 0 : 1;
}
