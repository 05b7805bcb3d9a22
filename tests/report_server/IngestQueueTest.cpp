#include "report_server/IngestQueue.h"
#include "report_server/BatchStore.h"
#include "report_server/GracefulStop.h"
#include "report_server/ReportListener.h"
#include "support/FakeTime.h"
#include "support/Recorders.h"

#include <QCoreApplication>
#include <gmock/gmock.h>

namespace halvorn {
namespace {

using test::FakeTime;
using test::RecordingLog;

// Takes batches and answers them when the test says.
class FakeBatchStore final : public BatchStore
{
public:
    void store(const QList<ReceivedReport>& batch) override { batches.append(batch); }
    void answer(bool ok)
    {
        if (ok)
            emit stored();
        else
            emit failed(QStringLiteral("disk I/O error"));
    }
    QList<QList<ReceivedReport>> batches;
};

ReceivedReport report(int n, qsizetype size = 60)
{
    QByteArray raw = QByteArray::number(n).leftJustified(size, '.');
    return readReport(raw, QStringLiteral("127.0.0.1:4000"), QDateTime(), true);
}

QList<int> numbers(const QList<ReceivedReport>& batch)
{
    QList<int> out;
    for (const auto& r : batch)
        out << r.raw.left(r.raw.indexOf('.')).toInt();
    return out;
}

void settle()
{
    QCoreApplication::processEvents(); // the queued flush
}

class Queue : public ::testing::Test
{
protected:
    explicit Queue(IngestQueue::Options options = {})
        : retry(time.createTimer()), queue(store, *retry, log, options)
    {
        QObject::connect(&queue, &IngestQueue::acceptingChanged,
                         [this](bool a) { accepting.append(a); });
        QObject::connect(&queue, &IngestQueue::drained, [this] { ++drained; });
    }
    FakeTime time;
    std::unique_ptr<test::FakeTimer> retry;
    FakeBatchStore store;
    RecordingLog log;
    IngestQueue queue;
    QList<bool> accepting;
    int drained = 0;
};

TEST_F(Queue, WhatArrivesWhileABatchCommitsGoesInTheNextInOrder)
{
    queue.add(report(1));
    queue.add(report(2));
    settle();
    ASSERT_EQ(store.batches.size(), 1);
    EXPECT_EQ(numbers(store.batches[0]), (QList<int>{1, 2}));
    queue.add(report(3));
    queue.add(report(4));
    settle();
    EXPECT_EQ(store.batches.size(), 1); // one batch at a time
    EXPECT_EQ(queue.held(), 4);
    store.answer(true);
    ASSERT_EQ(store.batches.size(), 2);
    EXPECT_EQ(numbers(store.batches[1]), (QList<int>{3, 4}));
    EXPECT_EQ(drained, 0);
    store.answer(true);
    EXPECT_EQ(queue.held(), 0);
    EXPECT_EQ(drained, 1);
}

TEST_F(Queue, AFailedBatchIsKeptAndTriedAgainEverySecondBeforeNewerReports)
{
    queue.add(report(1));
    settle();
    queue.add(report(2));
    store.answer(false);
    EXPECT_FALSE(queue.status().databaseOk);
    EXPECT_EQ(queue.status().databaseError, "disk I/O error");
    EXPECT_EQ(queue.status().heldReports, 2);
    EXPECT_TRUE(log.contains("database unavailable (disk I/O error): 2 reports held"));
    time.advance(999);
    settle();
    EXPECT_EQ(store.batches.size(), 1);
    time.advance(1);
    ASSERT_EQ(store.batches.size(), 2);
    EXPECT_EQ(numbers(store.batches[1]), (QList<int>{1, 2}));
    store.answer(false); // still away: no new log line for every try
    const qsizetype lines = log.lines.size();
    time.advance(1000);
    store.answer(true);
    EXPECT_EQ(log.lines.size(), lines + 1);
    EXPECT_TRUE(log.contains("database available again"));
    EXPECT_TRUE(queue.status().databaseOk);
    EXPECT_EQ(queue.held(), 0);
    EXPECT_EQ(drained, 1);
}

class BoundedQueue : public Queue
{
protected:
    BoundedQueue() : Queue(options()) {}
    static IngestQueue::Options options()
    {
        IngestQueue::Options o;
        o.maxHeldBytes = 10 * IngestQueue::footprint(report(0));
        o.maxBatch = 4;
        return o;
    }
};

TEST_F(BoundedQueue, AtTheBoundConnectionsAreRefusedUntilHalfIsFree)
{
    for (int n = 1; n <= 9; ++n)
        queue.add(report(n));
    settle();
    EXPECT_TRUE(accepting.isEmpty());
    ASSERT_EQ(store.batches.size(), 1);
    EXPECT_EQ(numbers(store.batches[0]), (QList<int>{1, 2, 3, 4})); // maxBatch
    store.answer(false);
    queue.add(report(10));
    EXPECT_EQ(accepting, (QList<bool>{false}));
    EXPECT_FALSE(queue.status().accepting);
    EXPECT_TRUE(log.contains("new connections are refused"));
    // Reports already in flight on open connections are still taken.
    queue.add(report(11));
    time.advance(1000);
    store.answer(true); // 4 stored, 7 held: above half
    EXPECT_EQ(accepting, (QList<bool>{false}));
    store.answer(true); // 3 held
    EXPECT_EQ(accepting, (QList<bool>{false, true}));
    store.answer(true);
    QList<int> all;
    for (const auto& b : store.batches)
        all << numbers(b);
    EXPECT_EQ(all, (QList<int>{1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(queue.held(), 0);
}

// Stopping: the port closes, then the held reports get `bound` to be stored.
class Stopping : public Queue
{
protected:
    Stopping()
        : listener(ReportListener::Options{}, log, time), bound(time.createTimer()),
          stopping(listener, queue, *bound, log, 10000)
    {
        QObject::connect(&stopping, &GracefulStop::finished, [this](int code) { codes << code; });
    }
    ReportListener listener;
    std::unique_ptr<test::FakeTimer> bound;
    GracefulStop stopping;
    QList<int> codes;
};

TEST_F(Stopping, WithNothingHeldItEndsAtOnce)
{
    stopping.stop();
    EXPECT_EQ(codes, (QList<int>{0}));
}

TEST_F(Stopping, ItWaitsForTheHeldReportsToBeStored)
{
    queue.add(report(1));
    settle();
    stopping.stop();
    EXPECT_TRUE(codes.isEmpty());
    store.answer(true);
    EXPECT_EQ(codes, (QList<int>{0}));
}

TEST_F(Stopping, ReportsTheDatabaseNeverTookAreWrittenToTheLogWhole)
{
    ReceivedReport cut =
        readReport("2026-12-10 08:00#ana#Vorlan#mod\x81", QStringLiteral("[::1]:4000"),
                   QDateTime(QDate(2026, 12, 10), QTime(8, 0), Qt::UTC), false);
    queue.add(cut);
    settle();
    store.answer(false);
    stopping.stop();
    time.advance(9999);
    EXPECT_TRUE(codes.isEmpty());
    time.advance(1);
    EXPECT_EQ(codes, (QList<int>{1}));
    EXPECT_TRUE(log.contains("not stored: from [::1]:4000 at 2026-12-10T08:00:00.000Z "
                             "(incomplete): 2026-12-10 08:00#ana#Vorlan#mod%81"))
        << log.lines.join('\n').toStdString();
    EXPECT_TRUE(log.contains("1 reports could not be stored"));
}

} // namespace
} // namespace halvorn
