// The parent-window disposal queue.
#include "service/notices/modParentsForm.h"

#include "support/Recorders.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>
#include <algorithm>
#include <gtest/gtest.h>

using namespace halvorn;
using namespace halvorn::test;

namespace {

// `made` holds QPointers so that TearDown deletes only the windows that are still alive; a
// destroyed window leaves a null pointer, and deleting null does nothing.
class modParentsFormTest : public ::testing::Test
{
protected:
    // Queues a new window and records its unloading under `name`.
    frmMainChilds* queue(const QString& name)
    {
        auto* window = new frmMainChilds;
        // Each window's unloaded signal appends its name, which records the order in which the
        // queue unloads windows.
        QObject::connect(window, &frmMainChilds::unloaded, [this, name] { order << name; });
        queueModule.SetToDeletion(window);
        made << window;
        return window;
    }
    // Unloaded windows delete themselves from the event loop; the others are deleted here.
    void TearDown() override
    {
        // Flushing first destroys the windows that unloaded themselves, so their QPointers are
        // null before the loop runs.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const QPointer<frmMainChilds>& window : std::as_const(made))
            delete window.data();
    }
    QList<QPointer<frmMainChilds>> made;
    RecordingReportService reports;
    modParentsForm queueModule{reports};
    QStringList order;
};

// A null entry still counts toward DeletionCount (4 here) but is skipped when unloading. Windows
// unload last-queued first. After the run, the count returns to 0 while DeletionQueue keeps a
// single null entry.
TEST_F(modParentsFormTest, QueuedWindowsAreUnloadedLastFirstAndTheQueueEmpties)
{
    queue("A");
    queueModule.SetToDeletion(nullptr); // an empty entry is passed over
    queue("B");
    queue("C");
    EXPECT_EQ(queueModule.DeletionCount(), 4);

    queueModule.DeleteMarkedParents();
    EXPECT_EQ(order, QStringList({"C", "B", "A"}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(std::all_of(made.cbegin(), made.cend(), [](const auto& w) { return w.isNull(); }))
        << "unloaded windows are deleted";
    EXPECT_EQ(queueModule.DeletionCount(), 0);
    ASSERT_EQ(queueModule.DeletionQueue().size(), 1);
    EXPECT_TRUE(queueModule.DeletionQueue().constFirst().isNull());
    EXPECT_TRUE(reports.reports.isEmpty());
}

TEST_F(modParentsFormTest, AnEmptyQueueOnlyResets)
{
    queueModule.DeleteMarkedParents();
    EXPECT_EQ(queueModule.DeletionCount(), 0);
    EXPECT_EQ(queueModule.DeletionQueue().size(), 1);
    EXPECT_TRUE(reports.reports.isEmpty());
}

// B is destroyed while still queued, so only C and A unload, in that order.
TEST_F(modParentsFormTest, AWindowDestroyedWhileQueuedIsPassedOver)
{
    queue("A");
    delete queue("B");
    queue("C");
    queueModule.DeleteMarkedParents();
    EXPECT_EQ(order, QStringList({"C", "A"}));
}

// Exactly MaxCount entries fit. One more is not stored and produces a single "Overflow" report.
// Emptying the queue makes room again.
TEST_F(modParentsFormTest, AFullQueueReportsTheOverflowAndKeepsWhatItHolds)
{
    for (int i = 0; i < modParentsForm::MaxCount; ++i)
        queueModule.SetToDeletion(nullptr);
    ASSERT_TRUE(reports.reports.isEmpty());

    queueModule.SetToDeletion(nullptr);
    ASSERT_EQ(reports.reports.size(), 1);
    EXPECT_EQ(reports.reports[0],
              (ReportTexts{"mod", "mod", "frmMainChilds", "SetToDeletion", "Overflow"}));
    EXPECT_EQ(queueModule.DeletionCount(), modParentsForm::MaxCount);

    queueModule.DeleteMarkedParents();
    EXPECT_EQ(queueModule.DeletionCount(), 0);
    queue("after");
    EXPECT_EQ(queueModule.DeletionCount(), 1);
}

} // namespace
