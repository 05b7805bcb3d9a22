/*
 * Keeps every received report in memory until a BatchStore has committed it. add appends to
 * m_queued and schedules a flush for after the current event. flush moves up to maxBatch reports
 * into m_inFlight and passes them to the store, so at most one batch is out at a time. The store's
 * stored signal drops that batch and flushes the next one; its failed signal puts the batch back
 * in front and starts the retry timer. m_heldBytes covers queued and in-flight reports and drives
 * checkBound, and publish copies the status under a mutex after each change so that status() can
 * be read from the page's thread.
 */
#include "IngestQueue.h"

#include "BatchStore.h"
#include "platform/SystemLog.h"
#include "platform/Timer.h"

#include <QMetaObject>

namespace halvorn {

namespace {
// m_failures counts failures in a row, so with the default retryMs of 1000 lines come at failure
// counts 0 (the first, while m_databaseOk is still true), 30, 60 and so on.
constexpr int LogEveryFailures = 30; // while the database stays away, a line every ~30 tries
}

// Each batch's outcome comes back through the store's signals, so the queue never waits on the
// store itself.
IngestQueue::IngestQueue(BatchStore& store, Timer& retry, SystemLog& log, Options options,
                         QObject* parent)
    : QObject(parent), m_store(store), m_retry(retry), m_log(log), m_options(options)
{
    connect(&m_store, &BatchStore::stored, this, &IngestQueue::batchStored);
    connect(&m_store, &BatchStore::failed, this, &IngestQueue::batchFailed);
    // The timer is stopped before flushing so that its isActive() no longer holds back flushSoon
    // for the reports that arrive after this retry.
    connect(&m_retry, &Timer::timeout, this, [this] {
        m_retry.stop();
        flush();
    });
}

// A 1000-byte message counts as 1000 * 3 + 256 = 3256 bytes.
qint64 IngestQueue::footprint(const ReceivedReport& report)
{
    // The raw bytes, the fields read from them (UTF-16, about twice the bytes) and the rest.
    return report.raw.size() * 3 + 256;
}

// The bytes are counted before checkBound, so the report that crosses the bound is the one that
// stops new connections.
void IngestQueue::add(const ReceivedReport& report)
{
    m_heldBytes += footprint(report);
    m_queued.append(report);
    checkBound();
    publish();
    flushSoon();
}

// A batch in flight is followed by a flush from batchStored, and a pending retry by the timer's,
// so a flush is only queued when nothing else will start one.
void IngestQueue::flushSoon()
{
    // After the current event: reports read in the same pass go in one batch.
    if (m_flushScheduled || !m_inFlight.isEmpty() || m_retry.isActive())
        return;
    m_flushScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_flushScheduled = false;
            flush();
        },
        Qt::QueuedConnection);
}

// Reached from the queued call, the retry timer and batchStored; the guard keeps a second batch
// from going out while one is still open.
void IngestQueue::flush()
{
    if (!m_inFlight.isEmpty() || m_queued.isEmpty())
        return;
    // With 12000 reports queued and maxBatch 5000, 5000 go out now and 7000 wait for the next
    // flush.
    const qsizetype n = std::min<qsizetype>(m_queued.size(), m_options.maxBatch);
    m_inFlight = m_queued.mid(0, n);
    m_queued.remove(0, n);
    // Summed again for this batch so that batchStored takes exactly these bytes off m_heldBytes.
    m_inFlightBytes = 0;
    for (const ReceivedReport& r : std::as_const(m_inFlight))
        m_inFlightBytes += footprint(r);
    m_store.store(m_inFlight);
}

// Only the first success after a failure logs, and held() still includes this batch at that point.
void IngestQueue::batchStored()
{
    if (!m_databaseOk)
        m_log.info(QStringLiteral("database available again: the %1 reports held are being "
                                  "stored")
                       .arg(held()));
    m_databaseOk = true;
    m_databaseError.clear();
    m_failures = 0;
    // The held bytes fall only once the database has the reports, so a failing database keeps
    // counting against the bound.
    m_heldBytes -= m_inFlightBytes;
    m_inFlightBytes = 0;
    m_inFlight.clear();
    checkBound();
    publish();
    // drained means nothing received is left; otherwise the next batch goes at once, without
    // waiting for another event.
    if (m_queued.isEmpty()) {
        emit drained();
        return;
    }
    flush();
}

// The bytes are not touched here: m_heldBytes still counts the batch, because it is held again.
void IngestQueue::batchFailed(const QString& error)
{
    // The batch goes back to the front, in order, and is tried again in a second.
    m_queued = m_inFlight + m_queued;
    m_inFlight.clear();
    m_inFlightBytes = 0;
    if (m_databaseOk || m_failures % LogEveryFailures == 0)
        m_log.error(QStringLiteral("database unavailable (%1): %2 reports held in memory, "
                                   "trying again every %3 s")
                        .arg(error)
                        .arg(held())
                        .arg(m_options.retryMs / 1000.0));
    m_databaseOk = false;
    m_databaseError = error;
    ++m_failures;
    publish();
    // While the timer runs, flushSoon schedules nothing, so new reports only queue up until the
    // retry.
    m_retry.start(m_options.retryMs);
}

// The two thresholds keep the state from flipping on every report. With the default 64 MiB,
// connections stop at 64 MiB held and resume at 32 MiB or less.
void IngestQueue::checkBound()
{
    if (m_accepting && m_heldBytes >= m_options.maxHeldBytes) {
        m_accepting = false;
        m_log.error(QStringLiteral("%1 reports (%2 MiB) held in memory, the bound: new "
                                   "connections are refused until they are stored")
                        .arg(held())
                        .arg(double(m_heldBytes) / (1 << 20), 0, 'f', 1));
        emit acceptingChanged(false);
    } else if (!m_accepting && m_heldBytes <= m_options.maxHeldBytes / 2) {
        m_accepting = true;
        m_log.info(QStringLiteral("reports held down to %1: taking connections again").arg(held()));
        emit acceptingChanged(true);
    }
}

// Copies the status under the lock, so a reader on another thread never sees a half-written one.
ServerStatus IngestQueue::status() const
{
    const QMutexLocker lock(&m_statusLock);
    return m_status;
}

// Called on the queue's own thread after every change that the status shows.
void IngestQueue::publish()
{
    const QMutexLocker lock(&m_statusLock);
    m_status = {m_databaseOk, m_databaseError, held(), m_accepting};
}

// In-flight reports came before the queued ones, so this order is arrival order, also after a
// failed batch was put back in front.
QList<ReceivedReport> IngestQueue::unstored() const
{
    return m_inFlight + m_queued;
}

} // namespace halvorn
