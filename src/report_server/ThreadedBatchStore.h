#pragma once
#include "report_server/BatchStore.h"

#include <QThread>

#include <functional>
#include <memory>

namespace halvorn {

class ReportWriter;

// A BatchStore that commits on a thread of its own, so that a slow disk or a distant
// database never holds up the report port or the page. The writer is made on that thread
// by `open` (a database connection belongs to the thread that opened it), at the first
// batch and again after any failure.
class ThreadedBatchStore final : public BatchStore
{
    Q_OBJECT
public:
    using Opener = std::function<std::unique_ptr<ReportWriter>(QString& error)>;
    explicit ThreadedBatchStore(Opener open, QObject* parent = nullptr);
    ~ThreadedBatchStore() override;
    void store(const QList<halvorn::ReceivedReport>& batch) override;

private:
    class Worker;
    QThread m_thread;
    Worker* m_worker;
};

} // namespace halvorn
