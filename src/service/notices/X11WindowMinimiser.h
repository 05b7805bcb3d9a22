#pragma once
#include "service/notices/WindowMinimiser.h"

namespace halvorn {

// On X11, the ICCCM iconify request: a WM_CHANGE_STATE client message with IconicState,
// sent to the root window for the window manager (what XIconifyWindow sends). Under any
// other platform (offscreen, Wayland) and without a window manager nothing happens.
class X11WindowMinimiser final : public WindowMinimiser
{
public:
    void minimise(qint32 nativeId) override;
};

} // namespace halvorn
