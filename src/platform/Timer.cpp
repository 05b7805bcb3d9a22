/*
 * Puts a QTimer behind the injectable Timer interface, forwarding its timeout signal.
 */
#include "Timer.h"

#include <QTimer>

namespace halvorn {

QtTimer::QtTimer(QObject* parent) : Timer(parent), m_timer(new QTimer(this))
{
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &Timer::timeout);
}

void QtTimer::start(int intervalMs)
{
    if (intervalMs <= 0) {
        m_timer->stop();
        return;
    }
    m_timer->start(intervalMs);
}

void QtTimer::stop()
{
    m_timer->stop();
}
bool QtTimer::isActive() const
{
    return m_timer->isActive();
}
int QtTimer::interval() const
{
    // Reports 0 while stopped, which matches start(0) meaning no ticks.
    return m_timer->isActive() ? m_timer->interval() : 0;
}

} // namespace halvorn
