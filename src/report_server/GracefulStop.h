#pragma once
#include <QObject>

namespace halvorn {

class IngestQueue;
class ReportListener;
class SystemLog;
class Timer;

// The way a server stops (SIGTERM, SIGINT): the report port closes, every open connection
// hands on what it had, and the server waits, at most `boundMs`, for the database to take
// every report held. Reports it could not store are written to the log whole (escaped), so
// that none goes without a trace; the exit code then says so.
class GracefulStop : public QObject
{
    Q_OBJECT
public:
    GracefulStop(ReportListener& listener, IngestQueue& queue, Timer& bound, SystemLog& log,
                 int boundMs, QObject* parent = nullptr);
    void stop();

signals:
    void finished(int exitCode); // 0: everything received is stored; 1: some is not

private:
    void end();

    ReportListener& m_listener;
    IngestQueue& m_queue;
    Timer& m_bound;
    SystemLog& m_log;
    int m_boundMs;
    bool m_stopping = false;
    bool m_ended = false;
};

} // namespace halvorn
