/*
 * Drives the built report-server binary from tests. start() launches it on loopback with ports the
 * system chooses and reads its standard output until both endpoints are announced; stop() ends it
 * with SIGTERM. send() and get() talk to the announced report and HTTP endpoints. Standard error
 * collects in m_stderr, which waitForLog() searches from a moving offset so that each log line is
 * matched only once.
 */
#include "ReportServerProcess.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTimer>

#include <csignal>

namespace halvorn::test {

namespace {
constexpr int BoundMs = 20000;
}

ReportServerProcess::~ReportServerProcess()
{
    if (m_process.state() != QProcess::NotRunning)
        stop();
}

bool ReportServerProcess::start(const QString& databaseUrl, const QStringList& extraArguments)
{
    // Port 0 in both addresses lets the system choose free ports; the ports it chose are read back
    // below.
    QStringList arguments{"--listen",    "127.0.0.1:0", "--http",
                          "127.0.0.1:0", "--database",  databaseUrl};
    arguments << extraArguments;
    m_reports.clear();
    m_httpPort = 0;
    m_stderr.clear();
    m_logSeen = 0;
    m_process.start(qEnvironmentVariable("HALVORN_BIN_DIR") + QStringLiteral("/report-server"),
                    arguments);
    if (!m_process.waitForStarted(BoundMs)) {
        m_error = m_process.errorString();
        return false;
    }
    while (m_reports.isEmpty() || m_httpPort == 0) {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(BoundMs)) {
                m_error = QStringLiteral("no start-up lines: ") + QString::fromUtf8(errorOutput());
                return false;
            }
        }
        const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
        if (line.startsWith(QLatin1String("listening ")))
            m_reports = line.mid(10);
        else if (line.startsWith(QLatin1String("http ")))
            m_httpPort = quint16(line.section(u':', -1).toUInt());
    }
    return true;
}

int ReportServerProcess::stop()
{
    // A process that has already ended returns its last exit code without being signalled.
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitCode();
    ::kill(pid_t(m_process.processId()), SIGTERM);
    if (!m_process.waitForFinished(BoundMs)) {
        m_process.kill();
        m_process.waitForFinished(BoundMs);
        return -1;
    }
    // A crash counts as -1, like a kill.
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QByteArray ReportServerProcess::errorOutput()
{
    m_stderr += m_process.readAllStandardError();
    return m_stderr;
}

bool ReportServerProcess::waitForLog(const QString& text, int timeoutMs)
{
    const QByteArray wanted = text.toUtf8();
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        errorOutput();
        // The search starts past the last matched line. Example: with m_stderr "a\nfoo x\nb" and
        // text "foo", the match at 2 ends at the newline at 7, so m_logSeen becomes 8 and that
        // line is not found again.
        const qsizetype at = m_stderr.indexOf(wanted, m_logSeen);
        if (at >= 0) {
            const qsizetype end = m_stderr.indexOf('\n', at);
            m_logSeen = end < 0 ? m_stderr.size() : end + 1;
            return true;
        }
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || m_process.state() == QProcess::NotRunning)
            return false;
        // waitForReadyRead waits on the current read channel, so the channel is switched to
        // standard error for the wait and then back to standard output.
        m_process.setReadChannel(QProcess::StandardError);
        m_process.waitForReadyRead(int(left));
        m_process.setReadChannel(QProcess::StandardOutput);
    }
}

ReportServerProcess::Response ReportServerProcess::get(const QString& path,
                                                       const QByteArray& bearer) const
{
    QNetworkAccessManager manager;
    QNetworkRequest request(
        QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_httpPort).arg(path)));
    if (!bearer.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + bearer);
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The timer, owned by the loop, bounds the wait. If it fires first, the reply is unfinished
    // and the response keeps status 0.
    QTimer::singleShot(BoundMs, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    Response response;
    if (reply->isFinished()) {
        response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        response.body = reply->readAll();
        response.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    }
    // The reply is deleted here, before the manager that made it goes out of scope.
    delete reply;
    return response;
}

} // namespace halvorn::test

namespace halvorn::test {

bool ReportServerProcess::send(const QByteArray& message) const
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(m_reports.section(u':', 0, 0)),
                         quint16(m_reports.section(u':', 1).toUInt()));
    if (!socket.waitForConnected(BoundMs))
        return false;
    socket.write(message);
    if (!socket.waitForBytesWritten(BoundMs))
        return false;
    socket.disconnectFromHost();
    // disconnectFromHost may close at once when nothing is left to write; otherwise the socket
    // waits for the close.
    return socket.state() == QAbstractSocket::UnconnectedState ||
           socket.waitForDisconnected(BoundMs);
}

} // namespace halvorn::test
