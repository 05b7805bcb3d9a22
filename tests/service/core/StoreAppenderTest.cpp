#include "service/core/StoreAppender.h"
#include "service/core/ReportStore.h"
#include "service/transmission/ReportStoreReader.h"

#include "support/FakeTime.h"
#include "support/Recorders.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

using namespace halvorn;
using namespace halvorn::test;

namespace {

struct Appender : ::testing::Test
{
    QTemporaryDir dir;
    FakeTime time;
    RecordingMessageBox boxes;
    RecordingLog log;
    ReportStore store{[this] { return dir.path(); }, boxes, log, time};
};

// Reports that arrive while a batch waits for the lock go into one batch: one lock, one
// write, one fsync for all of them; each is answered after the fsync that covers it.
TEST_F(Appender, ReportsArrivingTogetherShareOneBatch)
{
    ASSERT_TRUE(QDir().mkpath(store.systemFolder()));
    const int holder = ::open(QFile::encodeName(store.lockPath()), O_RDWR | O_CREAT, 0660);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    StoreAppender appender(store, log);
    QSignalSpy batches(&appender, &StoreAppender::batchWritten);
    int answered = 0;
    for (int i = 0; i < 11; ++i)
        appender.append({"App", "Mod", "Cls", "Proc", QString::number(i)}, [&](bool stored) {
            EXPECT_TRUE(stored);
            EXPECT_TRUE(store.read().has_value()) << "answered before it was written";
            ++answered;
        });
    ::close(holder); // the writer, waiting for the lock, goes on
    while (answered < 11)
        ASSERT_TRUE(batches.wait(10'000));
    EXPECT_LE(batches.size(), 2) << "one batch, or the first report and then the rest";
    const QList<StoredRecord> records = ReportStoreReader::readRecords(*store.read());
    ASSERT_EQ(records.size(), 11);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(records[i].texts.description, QString::number(i)) << "in arrival order";
}

TEST_F(Appender, ABatchThatCannotBeStoredAnswersEachReportAsNotStoredAndLogsIt)
{
    ASSERT_TRUE(QDir().mkpath(store.storePath())); // a folder where the store should be
    StoreAppender appender(store, log);
    QSignalSpy batches(&appender, &StoreAppender::batchWritten);
    QList<bool> outcomes;
    appender.append({"App", "Mod", "Cls", "Proc", "lost?"}, [&](bool s) { outcomes << s; });
    ASSERT_TRUE(batches.wait(10'000));
    EXPECT_EQ(outcomes, QList<bool>{false});
    EXPECT_TRUE(log.contains(QStringLiteral("description=\"lost?\""))) << "kept in the log";
}

} // namespace
