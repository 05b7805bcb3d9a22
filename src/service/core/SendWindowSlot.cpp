/*
 * Keeps one send window, made on demand by the factory; QPointer clears itself when the window is
 * destroyed, so a later call makes a new one.
 */
#include "SendWindowSlot.h"

#include "service/transmission/frmEnviar.h"

namespace halvorn {

frmEnviar* SendWindowSlot::window()
{
    if (!m_window && m_create)
        m_window = m_create();
    return m_window.data();
}

void SendWindowSlot::unload()
{
    if (m_window)
        m_window->deleteLater();
    m_window = nullptr;
}

} // namespace halvorn
