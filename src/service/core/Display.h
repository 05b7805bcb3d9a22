#pragma once
#include <QProcessEnvironment>

namespace halvorn {

// Whether windows can be shown: a display server is named (DISPLAY, WAYLAND_DISPLAY) or a
// Qt platform is chosen explicitly (QT_QPA_PLATFORM). A service started by a cron job has
// none of these and must not try to open a window.
inline bool hasDisplay(const QProcessEnvironment& env)
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!env.value(QString::fromLatin1(name)).isEmpty())
            return true;
    return false;
}

} // namespace halvorn
