#pragma once
#include <QObject>
#include <functional>

namespace halvorn {

class Timer;

// Ends an on-demand service that nobody uses: idle() is emitted once the service has been
// without work (no object, no window) for a whole idle period. Anything that may change
// that calls poke(); the period restarts from the last poke that found the service unused.
class IdleWatch : public QObject
{
    Q_OBJECT
public:
    static constexpr int IdlePeriodMs = 60000;

    // `busy` says whether the service has an object or a window; `timer` is owned elsewhere.
    IdleWatch(Timer& timer, std::function<bool()> busy, QObject* parent = nullptr);

    void poke();

signals:
    void idle();

private:
    Timer& m_timer;
    std::function<bool()> m_busy;
};

} // namespace halvorn
