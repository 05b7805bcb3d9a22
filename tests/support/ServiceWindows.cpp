/*
 * Waits on the changed signal until any recorded Shown entry, earlier or new, matches the kind and
 * starts with the text; each wait gets the full timeout anew.
 */
#include "ServiceWindows.h"

#include <QSignalSpy>

namespace halvorn::test {

bool WindowWatcher::waitFor(const QString& kind, const QString& text, int timeoutMs)
{
    QSignalSpy changedSpy(this, &WindowWatcher::changed);
    const auto seen = [&] {
        for (const auto& w : shown)
            if (w.first == kind && w.second.startsWith(text))
                return true;
        return false;
    };
    while (!seen())
        if (!changedSpy.wait(timeoutMs))
            return false;
    return true;
}

} // namespace halvorn::test
