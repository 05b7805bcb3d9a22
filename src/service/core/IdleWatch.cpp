/*
 * Restarts or stops the shared timer on each poke, and emits idle() only when a whole period
 * passes unused.
 */
#include "IdleWatch.h"

#include "platform/Timer.h"

namespace halvorn {

IdleWatch::IdleWatch(Timer& timer, std::function<bool()> busy, QObject* parent)
    : QObject(parent), m_timer(timer), m_busy(std::move(busy))
{
    connect(&m_timer, &Timer::timeout, this, [this] {
        // One shot: only a later poke starts the period again.
        m_timer.stop();
        if (m_busy())
            return;
        emit idle();
    });
    poke();
}

void IdleWatch::poke()
{
    if (m_busy())
        m_timer.stop();
    else
        m_timer.start(IdlePeriodMs);
}

} // namespace halvorn
