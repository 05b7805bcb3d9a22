#pragma once
#include "report_server/ServerStatus.h"

#include <QHostAddress>
#include <QThread>

#include <functional>
#include <memory>

namespace halvorn {

class Clock;
class ReportDatabase;
class ReportWeb;
class SystemLog;

// The web page on a thread of its own, with a database connection of its own, so that a slow
// query or a database that takes its time to answer never holds up the report port (whose
// senders count a report as sent once its bytes have left). `status` is called on the page's
// thread and must be safe there (IngestQueue::status is).
class PageThread
{
public:
    struct Settings
    {
        QString databaseUrl;
        QString token;
        QHostAddress address;
        quint16 port = 0;
    };

    PageThread(Settings settings, std::function<ServerStatus()> status, SystemLog& log,
               const Clock& clock);
    ~PageThread(); // the page's objects go on their own thread, then the thread ends
    PageThread(const PageThread&) = delete;
    PageThread& operator=(const PageThread&) = delete;

    // Opens the page's database connection (which also creates or migrates the schema) and
    // starts listening; returns once both are done, or false with `error` for the log.
    bool start(QString& error);
    quint16 port() const { return m_port; }

private:
    Settings m_settings;
    std::function<ServerStatus()> m_status;
    SystemLog& m_log;
    const Clock& m_clock;
    QThread m_thread;
    QObject* m_context; // lives on m_thread: what is run there is run through it
    std::unique_ptr<ReportDatabase> m_database;
    std::unique_ptr<ReportWeb> m_web;
    quint16 m_port = 0;
};

} // namespace halvorn
