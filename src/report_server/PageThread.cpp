/*
 * Runs the page's database connection and web server on a QThread of their own. Everything there
 * is created and destroyed inside lambdas sent to m_context, which lives on that thread, and the
 * calling thread blocks until each lambda has returned. start opens the database and begins
 * listening; the destructor resets both objects on the page's thread and only then stops it.
 */
#include "PageThread.h"

#include "ReportDatabase.h"
#include "ReportWeb.h"
#include "ServerOptions.h"

namespace halvorn {

PageThread::PageThread(Settings settings, std::function<ServerStatus()> status, SystemLog& log,
                       const Clock& clock)
    : m_settings(std::move(settings)), m_status(std::move(status)), m_log(log), m_clock(clock),
      m_context(new QObject)
{
    m_thread.setObjectName(QStringLiteral("page"));
    m_context->moveToThread(&m_thread);
    // Once the thread's event loop ends, the context is deleted on that thread.
    QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
}

PageThread::~PageThread()
{
    // Qt SQL connections are to be used and closed on the thread that made them, so the web server
    // and the database are released on the page's thread before it quits.
    if (m_thread.isRunning()) {
        QMetaObject::invokeMethod(
            m_context,
            [this] {
                m_web.reset();
                m_database.reset();
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    } else {
        // The thread is not running here, so the finished connection has nothing to delete the
        // context through.
        delete m_context;
    }
}

bool PageThread::start(QString& error)
{
    // The blocking call needs the thread's event loop running, and it makes the captured
    // references to ok and error stay valid until the lambda has returned.
    m_thread.start();
    bool ok = false;
    QMetaObject::invokeMethod(
        m_context,
        [this, &ok, &error] {
            QString why;
            m_database = ReportDatabase::open(m_settings.databaseUrl, QStringLiteral("page"), why);
            if (!m_database) {
                error = QStringLiteral("cannot open the database: ") + why;
                return;
            }
            m_web = std::make_unique<ReportWeb>(*m_database, m_status, m_settings.token);
            m_web->setClock(&m_clock);
            m_web->setLog(&m_log);
            if (!m_web->listen(m_settings.address, m_settings.port)) {
                error = QStringLiteral("cannot serve the page on %1: %2")
                            .arg(endpointText(m_settings.address, m_settings.port),
                                 m_web->errorString());
                return;
            }
            m_port = m_web->port();
            ok = true;
        },
        Qt::BlockingQueuedConnection);
    return ok;
}

} // namespace halvorn
