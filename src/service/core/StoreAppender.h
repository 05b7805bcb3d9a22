#pragma once
#include "report_client/ReportClient.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace halvorn {

class ReportStore;
class SystemLog;

// Appends the service's silent reports to the store off the bus thread, with group commit:
// the reports that arrive while a batch is being written go into the next one, so a batch
// costs one lock, one write and one fsync however many reports it holds. Each report's
// `done(stored)` runs on the thread that made this object, after the fsync that covers its
// record (or with false when the batch could not be stored; the reason goes to the log).
//
// The folder check (and its message box) stays with the caller: append() is given reports
// whose folder exists.
class StoreAppender : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void(bool stored)>;

    StoreAppender(ReportStore& store, SystemLog& log, QObject* parent = nullptr);
    // Waits for the batch being written, if any, and stops the writer.
    ~StoreAppender() override;

    void append(const ReportTexts& texts, Done done);

signals:
    // A batch of this many records has been written and flushed (or has failed).
    void batchWritten(int records, bool stored);

private:
    struct Pending
    {
        QByteArray record;
        ReportTexts texts;
        Done done;
    };
    void run();
    void finished(std::vector<Pending> batch, bool stored, const QString& error);

    ReportStore& m_store;
    SystemLog& m_log;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Pending> m_queue; // guarded by m_mutex
    bool m_stopping = false;      // guarded by m_mutex
    std::thread m_writer;
};

} // namespace halvorn
