#pragma once
#include <QEvent>
#include <QObject>
#include <QWidget>
#include <functional>

namespace halvorn {

// An application-wide event filter that calls `changed` whenever a window is shown or
// hidden (the service's idle watch counts open windows).
class WindowEvents final : public QObject
{
public:
    explicit WindowEvents(std::function<void()> changed) : m_changed(std::move(changed)) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) &&
            watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
            m_changed();
        return false;
    }

private:
    std::function<void()> m_changed;
};

} // namespace halvorn
