// The three notices and their slots under fake time.
#include "NoticeFakes.h"

#include "service/notices/ClickableLabel.h"
#include "service/notices/NoticeSlots.h"
#include "service/notices/modParentsForm.h"

#include "platform/Failure.h"
#include "support/FakeTime.h"
#include "support/Recorders.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace halvorn;
using namespace halvorn::test;

namespace {

// Every notice timer comes from the factory, so it runs on FakeTime and fires only inside
// time.advance. The last argument is true here, whereas the headless test passes false, and every
// show then throws.
class NoticesTest : public ::testing::Test
{
protected:
    FakeTime time;
    RecordingMinimiser minimiser;
    RecordingReportService reports;
    modParentsForm parents{reports};
    NoticeSlots notices{[this] { return time.createTimer(); }, minimiser, parents, true};
    // This member is declared after `notices`, so the object it watches already exists when the
    // spy is built.
    QSignalSpy shown{&notices, &NoticeSlots::shown};
};

// The first tick falls at 500 ms: nothing changes at 499 ms, and one more millisecond brings tick
// 1. After that, ticks come every AnimationIntervalMs.
TEST_F(NoticesTest, TheDotsComeAndGoInSixTicksAndPauseOnFour)
{
    notices.SQLReconnectShow(nullptr);
    frmSQL* window = notices.objSQL();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("SQL Server Connection"));
    // The base text is kept in Label1's "Tag" property, and the animated text is built from it.
    EXPECT_EQ(window->Label1->property("Tag").toString(), QStringLiteral("A tentar ligar"));
    EXPECT_EQ(window->Label2->text(), QStringLiteral("Minimizar"));
    EXPECT_EQ(window->Label3->text(), QStringLiteral("Cancelar"));

    time.advance(499);
    EXPECT_EQ(window->Label1->text(), QStringLiteral("A tentar ligar")) << "before the first tick";

    // The dots run through a six-tick cycle, and four dots are held for two ticks. For example,
    // tick 7 gives DotStep 7 % 6 = 1 and the base text again.
    const QString base = QStringLiteral("A tentar ligar");
    // The text after each tick, from the 1st to the 13th.
    const QStringList expected = {
        base,       base + ".",  base + "..",  base + "...",  base + "....", base + "....", base,
        base + ".", base + "..", base + "...", base + "....", base + "....", base};
    for (int tick = 1; tick <= expected.size(); ++tick) {
        time.advance(tick == 1 ? 1 : frmSQL::AnimationIntervalMs);
        EXPECT_EQ(window->Label1->text(), expected[tick - 1]) << "tick " << tick;
        EXPECT_EQ(window->DotStep, tick % 6) << "tick " << tick;
    }
}

TEST_F(NoticesTest, TheConnectedAndDisconnectedNoticesCloseThemselvesAtTheirFirstTick)
{
    // A member-function pointer and an accessor lambda let both notices go through the same
    // checks.
    const struct
    {
        const char* name;
        void (NoticeSlots::*show)(std::shared_ptr<CallerWindow>);
        NoticeWindow* (*window)(const NoticeSlots&);
        const char* text;
    } rows[] = {
        {"OK", &NoticeSlots::SQLReconnectShowOK,
         [](const NoticeSlots& s) -> NoticeWindow* { return s.objSQLOK(); }, "Ligado"},
        {"Bad", &NoticeSlots::SQLReconnectShowBad,
         [](const NoticeSlots& s) -> NoticeWindow* { return s.objSQLBad(); }, "Desligado."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        (notices.*row.show)(nullptr);
        NoticeWindow* window = row.window(notices);
        ASSERT_NE(window, nullptr);
        QSignalSpy unloaded(window, &NoticeWindow::unloaded);
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Form1"));
        EXPECT_EQ(window->Label1->text(), QString::fromUtf8(row.text));
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);

        // The window closes at exactly 2000 ms: it is still visible at 1999 ms and hidden at 2000
        // ms, with a single unloaded signal.
        time.advance(1999);
        EXPECT_TRUE(window->isVisible());
        time.advance(1);
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(unloaded.size(), 1);
        time.advance(10000);
        EXPECT_EQ(unloaded.size(), 1) << "the timer stops with the window";
        // A closed window stays in its slot; it is not reset to null.
        EXPECT_EQ(row.window(notices), window) << "the slot keeps its window";
    }
}

// Each row is a sequence of calls and pauses; afterwards each slot is empty, holds a
// visible window, or holds a window that has closed.
enum class Slot { Empty, Visible, Closed };

// Each row gets its own FakeTime and NoticeSlots, so no windows or timers carry over between rows.
TEST_F(NoticesTest, SlotsFollowTheirCallSequences)
{
    // In "ShowOKClosesTwoSecondsAfterTheFirstCall", the second ShowOK at 1500 ms does not restart
    // the timer. The window is still visible at 1500 + 499 = 1999 ms and is closed at 1500 + 500 =
    // 2000 ms. A closed OK or Bad window is not shown again, and Shutdown closes only the
    // reconnect notice.
    const struct
    {
        const char* name;
        QStringList steps; // Show, Shutdown, ShowOK, ShowBad, or a pause in ms
        int windowsShown;
        Slot sql, ok, bad;
    } rows[] = {
        {"ShowTwiceShowsOne", {"Show", "Show"}, 1, Slot::Visible, Slot::Empty, Slot::Empty},
        {"ShutdownWithoutShowDoesNothing", {"Shutdown"}, 0, Slot::Empty, Slot::Empty, Slot::Empty},
        {"ShowAfterShutdownDoesNothing",
         {"Show", "Shutdown", "Show"},
         1,
         Slot::Closed,
         Slot::Empty,
         Slot::Empty},
        {"ShowOKTwiceWithinTwoSecondsIsOneWindow",
         {"ShowOK", "1500", "ShowOK", "499"},
         1,
         Slot::Empty,
         Slot::Visible,
         Slot::Empty},
        {"ShowOKClosesTwoSecondsAfterTheFirstCall",
         {"ShowOK", "1500", "ShowOK", "500"},
         1,
         Slot::Empty,
         Slot::Closed,
         Slot::Empty},
        {"ShowBadAfterItClosedDoesNothing",
         {"ShowBad", "2000", "ShowBad", "100"},
         1,
         Slot::Empty,
         Slot::Empty,
         Slot::Closed},
        {"ShutdownLeavesTheOtherNoticesAlone",
         {"Show", "ShowOK", "ShowBad", "Shutdown"},
         3,
         Slot::Closed,
         Slot::Visible,
         Slot::Visible},
        {"TheReconnectNoticeDoesNotCloseByItself",
         {"Show", "60000"},
         1,
         Slot::Visible,
         Slot::Empty,
         Slot::Empty},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeTime rowTime;
        NoticeSlots s([&rowTime] { return rowTime.createTimer(); }, minimiser, parents, true);
        QSignalSpy rowShown(&s, &NoticeSlots::shown);
        // Any step that is not one of the four call names is read as a pause in milliseconds.
        for (const QString& step : row.steps) {
            if (step == u"Show")
                s.SQLReconnectShow(nullptr);
            else if (step == u"Shutdown")
                s.SQLReconnectShutdown();
            else if (step == u"ShowOK")
                s.SQLReconnectShowOK(nullptr);
            else if (step == u"ShowBad")
                s.SQLReconnectShowBad(nullptr);
            else
                rowTime.advance(step.toInt());
        }
        EXPECT_EQ(rowShown.size(), row.windowsShown);
        // A null slot counts as Empty, and a window that is present but hidden counts as Closed.
        const auto state = [](const NoticeWindow* w) {
            return !w ? Slot::Empty : w->isVisible() ? Slot::Visible : Slot::Closed;
        };
        EXPECT_EQ(state(s.objSQL()), row.sql);
        EXPECT_EQ(state(s.objSQLOK()), row.ok);
        EXPECT_EQ(state(s.objSQLBad()), row.bad);
    }
}

// Each show throws Failure and leaves its slot null, while Shutdown does not throw.
TEST_F(NoticesTest, WithoutADisplayEveryShowFailsAndNothingIsFilled)
{
    NoticeSlots headless([this] { return time.createTimer(); }, minimiser, parents, false);
    EXPECT_THROW(headless.SQLReconnectShow(nullptr), Failure);
    EXPECT_THROW(headless.SQLReconnectShowOK(nullptr), Failure);
    EXPECT_THROW(headless.SQLReconnectShowBad(nullptr), Failure);
    EXPECT_NO_THROW(headless.SQLReconnectShutdown());
    EXPECT_EQ(headless.objSQL(), nullptr);
    EXPECT_EQ(headless.objSQLOK(), nullptr);
}

// Both labels minimise the notice. Minimizar passes the caller's hwnd to the minimiser only when a
// caller window was given and it answered with a value. Cancelar never reads hwnd and sends
// exactly one cancel when a caller window was given. The fake answers hwnd synchronously, so every
// effect can be checked straight after the click.
TEST_F(NoticesTest, MinimizarAndCancelarMinimiseTheNoticeAndReachTheCallerOnlyWhenGiven)
{
    const struct
    {
        const char* name;
        bool frm;
        std::optional<qint32> hwnd;
        bool cancel; // Cancelar, else Minimizar
        QList<qint32> minimised;
        int cancels;
    } rows[] = {
        {"MinimizarWithoutFrm", false, std::nullopt, false, {}, 0},
        {"MinimizarWithHwnd", true, 0x2a00007, false, {0x2a00007}, 0},
        {"MinimizarWithoutHwnd", true, std::nullopt, false, {}, 0},
        {"CancelarWithoutFrm", false, std::nullopt, true, {}, 0},
        {"CancelarWithFrm", true, 0x2a00007, true, {}, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeTime rowTime;
        RecordingMinimiser rowMinimiser;
        NoticeSlots s([&rowTime] { return rowTime.createTimer(); }, rowMinimiser, parents, true);
        auto caller = std::make_shared<FakeCallerWindow>(row.hwnd);
        s.SQLReconnectShow(row.frm ? caller : nullptr);
        frmSQL* window = s.objSQL();
        // Label3 carries "Cancelar" and Label2 carries "Minimizar".
        ClickableLabel* label = row.cancel ? window->Label3 : window->Label2;
        QTest::mouseClick(label, Qt::LeftButton);

        EXPECT_TRUE(window->isMinimized());
        EXPECT_FALSE(window->isUnloaded()) << "only a shutdown unloads it";
        EXPECT_EQ(rowMinimiser.minimised, row.minimised);
        EXPECT_EQ(caller->cancels, row.cancels);
        EXPECT_EQ(caller->hwndReads, row.frm && !row.cancel ? 1 : 0) << "read at click time";
        // One more interval must still update the animation; a minimised notice keeps its timer.
        rowTime.advance(frmSQL::AnimationIntervalMs);
        EXPECT_EQ(window->Label1->text(), QStringLiteral("A tentar ligar")) << "still animating";
    }
}

// After the reconnect notice is given a parent, Shutdown must emit the parent's unloaded signal
// exactly once and leave the disposal queue count at 0. The QPointer shows that the parent is
// deleted once deferred deletions run.
TEST_F(NoticesTest, AReconnectNoticeWithAParentQueuesItOnUnloadAndShutdownUnloadsIt)
{
    notices.SQLReconnectShow(nullptr);
    QPointer<frmMainChilds> parent = new frmMainChilds;
    QSignalSpy parentUnloaded(parent.data(), &frmMainChilds::unloaded);
    notices.objSQL()->frmParent = parent;
    notices.SQLReconnectShutdown();
    EXPECT_EQ(parentUnloaded.size(), 1);
    EXPECT_EQ(parents.DeletionCount(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(parent.isNull()) << "the unloaded parent is deleted";
    EXPECT_TRUE(reports.reports.isEmpty());
}

} // namespace
