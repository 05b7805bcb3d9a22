/*
 * Runs a writer thread that drains the queue of encoded records in batches and stores each batch
 * with one appendRecords call. The outcome travels back through a queued call to finished(), which
 * logs a failure and calls each report's callback on this object's thread. The destructor sets the
 * stop flag and joins the writer, which first writes whatever is still queued.
 */
#include "StoreAppender.h"

#include "platform/SystemLog.h"
#include "service/core/ReportStore.h"

#include <QMetaObject>
#include <QPointer>

namespace halvorn {

StoreAppender::StoreAppender(ReportStore& store, SystemLog& log, QObject* parent)
    : QObject(parent), m_store(store), m_log(log), m_writer([this] { run(); })
{
}

StoreAppender::~StoreAppender()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_writer.join();
}

void StoreAppender::append(const ReportTexts& texts, Done done)
{
    // The time stamp is taken when append is called, not when the batch is written.
    Pending pending{ReportStore::recordBytes(texts, m_store.now()), texts, std::move(done)};
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(pending));
    }
    m_wake.notify_one();
}

// The writer: takes whatever has queued up, writes it as one batch, and hands the outcome
// back to the owner's thread.
void StoreAppender::run()
{
    for (;;) {
        std::vector<Pending> batch;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // The writer returns only once the queue is empty, so reports queued before
            // destruction are still written.
            if (m_queue.empty())
                return; // stopping, and nothing left to write
            batch.swap(m_queue);
        }
        QByteArray records;
        for (const Pending& p : batch)
            records += p.record;
        QString error;
        const bool stored = m_store.appendRecords(records, &error);
        // Queued so that finished, the callbacks and the signal run on this object's thread rather
        // than on the writer.
        QMetaObject::invokeMethod(
            this,
            [this, batch = std::move(batch), stored, error]() mutable {
                finished(std::move(batch), stored, error);
            },
            Qt::QueuedConnection);
    }
}

void StoreAppender::finished(std::vector<Pending> batch, bool stored, const QString& error)
{
    for (const Pending& p : batch) {
        if (!stored)
            m_log.error(QStringLiteral("report store: %1; the report is not stored: "
                                       "application=\"%2\" module=\"%3\" class=\"%4\" "
                                       "procedure=\"%5\" description=\"%6\"")
                            .arg(error, p.texts.application, p.texts.module, p.texts.className,
                                 p.texts.procedure, p.texts.description));
        if (p.done)
            p.done(stored);
    }
    emit batchWritten(static_cast<int>(batch.size()), stored);
}

} // namespace halvorn
