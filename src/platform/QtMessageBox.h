#pragma once
#include "MessageBox.h"

class QWidget;

namespace halvorn {

// QMessageBox adapter: application-modal (over `parent` when given), shown without a nested
// event loop, deleted when closed. `onTop` keeps it in the topmost band, as the service's windows
// are.
class QtMessageBox final : public MessageBox
{
public:
    explicit QtMessageBox(QWidget* parent = nullptr, bool onTop = false)
        : m_parent(parent), m_onTop(onTop)
    {
    }
    void setParent(QWidget* parent) { m_parent = parent; }
    void show(const QString& text, const QString& title, Icon icon,
              std::function<void()> closed = {}) override;

private:
    QWidget* m_parent;
    bool m_onTop;
};

} // namespace halvorn
