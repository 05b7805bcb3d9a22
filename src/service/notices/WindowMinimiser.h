#pragma once
#include <QtGlobal>

namespace halvorn {

// Asks the window system to minimise another program's window, given its native id, without
// waiting for that program. Where the platform has no such request, nothing happens.
class WindowMinimiser
{
public:
    virtual ~WindowMinimiser() = default;
    virtual void minimise(qint32 nativeId) = 0;
};

} // namespace halvorn
