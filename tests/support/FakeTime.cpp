#include "FakeTime.h"

namespace halvorn::test {

FakeTimer* FakeTime::createTimer(QObject* parent)
{
    auto* timer = new FakeTimer(*this, parent);
    m_timers.append(timer);
    return timer;
}

void FakeTimer::start(int intervalMs)
{
    m_interval = intervalMs > 0 ? intervalMs : 0;
    m_due = m_time.m_elapsedMs + m_interval;
}

void FakeTime::advance(qint64 ms)
{
    const qint64 end = m_elapsedMs + ms;
    for (;;) {
        // The earliest due tick within the span; ties go to the timer created first.
        FakeTimer* next = nullptr;
        for (const auto& t : m_timers)
            if (t && t->m_interval > 0 && t->m_due <= end && (!next || t->m_due < next->m_due))
                next = t;
        if (!next)
            break;
        m_now = m_now.addMSecs(next->m_due - m_elapsedMs);
        m_elapsedMs = next->m_due;
        next->m_due += next->m_interval; // periodic: the next tick counts from this one
        ++next->m_ticks;
        emit next->timeout();
    }
    // A slot that advanced time itself may already have gone past `end`: time never runs back.
    if (m_elapsedMs < end) {
        m_now = m_now.addMSecs(end - m_elapsedMs);
        m_elapsedMs = end;
    }
}

} // namespace halvorn::test
