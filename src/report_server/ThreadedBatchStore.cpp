/*
 * Runs BatchStore commits on a QThread of their own. store() queues a copy of the batch to a
 * Worker living on that thread; the Worker opens its ReportWriter when it has none, commits, and
 * posts the outcome back as stored() or failed() on the owner's thread. Batches are handled one at
 * a time, in the order they were posted.
 */
#include "ThreadedBatchStore.h"

#include "ReportWriter.h"

#include <QMetaObject>

namespace halvorn {

class ThreadedBatchStore::Worker final : public QObject
{
public:
    Worker(Opener open, ThreadedBatchStore& owner) : m_open(std::move(open)), m_owner(owner) {}

    // On the worker thread.
    void store(const QList<ReceivedReport>& batch)
    {
        QString error;
        if (!m_writer)
            m_writer = m_open(error);
        // A failed open leaves m_writer null, so the batch fails with the opener's error and the
        // next batch tries to open again.
        const bool ok = m_writer && m_writer->store(batch, error);
        if (!ok)
            m_writer.reset(); // opened afresh for the next try
        QMetaObject::invokeMethod(
            &m_owner,
            [owner = &m_owner, ok, error] {
                if (ok)
                    emit owner->stored();
                else
                    emit owner->failed(error);
            },
            Qt::QueuedConnection);
    }
    void close() { m_writer.reset(); }

private:
    Opener m_open;
    ThreadedBatchStore& m_owner;
    std::unique_ptr<ReportWriter> m_writer;
};

ThreadedBatchStore::ThreadedBatchStore(Opener open, QObject* parent)
    : BatchStore(parent), m_worker(new Worker(std::move(open), *this))
{
    m_thread.setObjectName(QStringLiteral("database"));
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

ThreadedBatchStore::~ThreadedBatchStore()
{
    // The connection is closed on its own thread; a batch being committed finishes first.
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker] { w->close(); }, Qt::BlockingQueuedConnection);
    // quit then wait; the finished signal connected in the constructor deletes the Worker.
    m_thread.quit();
    m_thread.wait();
}

void ThreadedBatchStore::store(const QList<ReceivedReport>& batch)
{
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker, batch] { w->store(batch); }, Qt::QueuedConnection);
}

} // namespace halvorn
