#include "GracefulStop.h"

#include "IngestQueue.h"
#include "ReportListener.h"
#include "platform/SystemLog.h"
#include "platform/Timer.h"

namespace halvorn {

GracefulStop::GracefulStop(ReportListener& listener, IngestQueue& queue, Timer& bound,
                           SystemLog& log, int boundMs, QObject* parent)
    : QObject(parent), m_listener(listener), m_queue(queue), m_bound(bound), m_log(log),
      m_boundMs(boundMs)
{
    connect(&m_queue, &IngestQueue::drained, this, [this] {
        if (m_stopping)
            end();
    });
    connect(&m_bound, &Timer::timeout, this, &GracefulStop::end);
}

void GracefulStop::stop()
{
    if (m_stopping)
        return;
    m_stopping = true;
    m_log.info(QStringLiteral("stopping: the report port is closed"));
    m_listener.stop();
    if (m_queue.held() == 0) {
        end();
        return;
    }
    m_log.info(QStringLiteral("waiting up to %1 s for the %2 reports held to be stored")
                   .arg(m_boundMs / 1000.0)
                   .arg(m_queue.held()));
    m_bound.start(m_boundMs);
}

void GracefulStop::end()
{
    if (m_ended)
        return;
    m_ended = true;
    m_bound.stop();
    const QList<ReceivedReport> left = m_queue.unstored();
    for (const ReceivedReport& r : left)
        m_log.error(QStringLiteral("not stored: from %1 at %2%3: %4")
                        .arg(r.peer, r.receivedAt.toString(Qt::ISODateWithMs),
                             r.complete ? QString() : QStringLiteral(" (incomplete)"),
                             QString::fromLatin1(r.raw.toPercentEncoding(" #:-/.,;()"))));
    if (!left.isEmpty())
        m_log.error(QStringLiteral("%1 reports could not be stored; their bytes are in the "
                                   "lines above")
                        .arg(left.size()));
    emit finished(left.isEmpty() ? 0 : 1);
}

} // namespace halvorn
