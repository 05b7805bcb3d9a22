#pragma once

namespace halvorn {

// "Let pending events run": hands control to the event loop until no event is pending,
// then returns. Injected so that tests can run their own re-entry at that point.
class EventPump
{
public:
    virtual ~EventPump() = default;
    virtual void letPendingEventsRun() = 0;
};

class QtEventPump final : public EventPump
{
public:
    void letPendingEventsRun() override;
};

} // namespace halvorn
