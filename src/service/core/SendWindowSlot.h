#pragma once
#include <QPointer>
#include <functional>

namespace halvorn {

class frmEnviar;

// The service's one send window: created on first use, reused while it stays loaded (after
// a failed attempt it is kept, hidden, and shows its last result again), unloaded after a
// successful send so the next report gets a fresh window with its own first attempt.
class SendWindowSlot
{
public:
    // `create` makes a new window; it may give nullptr when sending is not available.
    explicit SendWindowSlot(std::function<frmEnviar*()> create) : m_create(std::move(create)) {}

    frmEnviar* window();
    void unload();

private:
    std::function<frmEnviar*()> m_create;
    QPointer<frmEnviar> m_window;
};

} // namespace halvorn
