#pragma once
#include "report_server/ReceivedReport.h"
#include "report_server/ServerStatus.h"

#include <QList>
#include <QMutex>
#include <QObject>

namespace halvorn {

class BatchStore;
class SystemLog;
class Timer;

// Holds every received report until the database has it. Reports go to the store in
// batches: whatever arrived while the previous batch was being committed makes the next
// one, so a quiet server commits each report at once and a busy one commits many per
// transaction. A batch that fails is kept, in order, and tried again every second. The
// reports held are bounded: at the bound the server stops taking connections (senders are
// refused and keep their reports) until half of it is free again.
class IngestQueue : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        qint64 maxHeldBytes = 64ll << 20; // approximate memory of the reports held
        int maxBatch = 5000;              // reports per transaction
        int retryMs = 1000;
    };

    IngestQueue(BatchStore& store, Timer& retry, SystemLog& log, Options options,
                QObject* parent = nullptr);

    void add(const halvorn::ReceivedReport& report);
    // Safe from any thread (the page asks from its own).
    ServerStatus status() const;
    qint64 held() const { return m_queued.size() + m_inFlight.size(); }
    // The reports not yet stored, in arrival order (for the last log lines of a server that
    // stops with the database gone).
    QList<ReceivedReport> unstored() const;

    // The approximate memory one held report takes.
    static qint64 footprint(const ReceivedReport& report);

signals:
    // false: held reports are at the bound; true: there is room again.
    void acceptingChanged(bool accepting);
    // Everything received so far is stored.
    void drained();

private:
    void flushSoon();
    void flush();
    void batchStored();
    void batchFailed(const QString& error);
    void checkBound();
    void publish(); // the status as the page sees it, after every change

    BatchStore& m_store;
    Timer& m_retry;
    SystemLog& m_log;
    Options m_options;
    QList<ReceivedReport> m_queued;
    QList<ReceivedReport> m_inFlight;
    qint64 m_heldBytes = 0;
    qint64 m_inFlightBytes = 0;
    bool m_flushScheduled = false;
    bool m_accepting = true;
    bool m_databaseOk = true;
    QString m_databaseError;
    int m_failures = 0; // in a row
    mutable QMutex m_statusLock;
    ServerStatus m_status; // under m_statusLock
};

} // namespace halvorn
