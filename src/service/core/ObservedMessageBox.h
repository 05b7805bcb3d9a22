#pragma once
#include "platform/MessageBox.h"

#include <functional>

namespace halvorn {

// Passes every message box on to `inner` and then tells `observer` its text (the test
// hooks of the service listen there).
class ObservedMessageBox final : public MessageBox
{
public:
    ObservedMessageBox(MessageBox& inner, std::function<void(const QString&)> observer)
        : m_inner(inner), m_observer(std::move(observer))
    {
    }
    void show(const QString& text, const QString& title, Icon icon,
              std::function<void()> closed = {}) override
    {
        m_inner.show(text, title, icon, std::move(closed));
        if (m_observer)
            m_observer(text);
    }

private:
    MessageBox& m_inner;
    std::function<void(const QString&)> m_observer;
};

} // namespace halvorn
