#pragma once
#include "platform/Clock.h"
#include "platform/Timer.h"

#include <QDateTime>
#include <QList>
#include <QPointer>

namespace halvorn::test {

class FakeTimer;

// Fake time: a clock and any number of timers that tick only when the test advances time.
// advance(ms) fires every due tick in time order, moving the clock to each tick's moment,
// and then to the end of the span.
class FakeTime final : public Clock
{
public:
    explicit FakeTime(QDateTime start = QDateTime(QDate(2026, 12, 9), QTime(6, 0, 0)))
        : m_now(std::move(start))
    {
    }

    QDateTime now() const override { return m_now; }
    qint64 elapsedMs() const { return m_elapsedMs; }

    // A timer owned by the caller (parent) and driven by this fake time.
    FakeTimer* createTimer(QObject* parent = nullptr);

    void advance(qint64 ms);
    // Set the wall clock only (no timer fires), for example across midnight.
    void setNow(const QDateTime& now) { m_now = now; }

private:
    friend class FakeTimer;
    QDateTime m_now;
    qint64 m_elapsedMs = 0;
    QList<QPointer<FakeTimer>> m_timers;
};

class FakeTimer final : public Timer
{
    Q_OBJECT
public:
    FakeTimer(FakeTime& time, QObject* parent) : Timer(parent), m_time(time) {}
    void start(int intervalMs) override;
    void stop() override { m_interval = 0; }
    bool isActive() const override { return m_interval > 0; }
    int interval() const override { return m_interval; }
    qint64 nextTickAt() const { return m_due; }
    int ticks() const { return m_ticks; }

private:
    friend class FakeTime;
    FakeTime& m_time;
    int m_interval = 0;
    qint64 m_due = 0;
    int m_ticks = 0;
};

} // namespace halvorn::test
