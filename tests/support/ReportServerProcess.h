#pragma once
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace halvorn::test {

// The built report-server as a process of the test: started on loopback with ports the
// system picks, its start-up lines read for them, stopped with SIGTERM (its orderly stop).
class ReportServerProcess
{
public:
    ~ReportServerProcess();
    // False (with error()) when it did not start or did not print both lines within 20 s.
    bool start(const QString& databaseUrl, const QStringList& extraArguments = {});
    // SIGTERM, then its exit code (-1 when it had to be killed after 20 s).
    int stop();

    QString reportEndpoint() const { return m_reports; } // "127.0.0.1:PORT"
    quint16 httpPort() const { return m_httpPort; }
    qint64 processId() const { return m_process.processId(); }
    QString error() const { return m_error; }
    QByteArray errorOutput(); // what it wrote to standard error so far
    // Waits (at most timeoutMs) for a log line holding `text` written after the last line
    // this returned for; true when it came.
    bool waitForLog(const QString& text, int timeoutMs = 20000);

    struct Response
    {
        int status = 0; // 0: no answer within the bound
        QByteArray body;
        QByteArray contentType;
    };
    Response get(const QString& path, const QByteArray& bearer = {}) const;
    // One report over a connection of its own, as the error dialog sends it; false when the
    // connection or the write failed within the bound.
    bool send(const QByteArray& message) const;

private:
    QProcess m_process;
    QString m_reports;
    quint16 m_httpPort = 0;
    QString m_error;
    QByteArray m_stderr;
    qsizetype m_logSeen = 0; // bytes of m_stderr already searched by waitForLog
};

} // namespace halvorn::test
