/*
 * Opens a pending-reports window sized to the store's line count once that count passes seven.
 */
#include "CheckReports.h"

#include "service/transmission/StoredReports.h"

namespace halvorn {

QWidget* CheckReports(const StoredReports& store,
                      const std::function<QWidget*(qsizetype lineCount)>& makeWindow)
{
    const std::optional<qsizetype> count = store.lineCount();
    // No count means the store is missing or unreadable.
    if (!count)
        return nullptr;
    const qsizetype lines = *count;
    if (lines <= 7 || !makeWindow)
        return nullptr;
    QWidget* window = makeWindow(lines);
    if (window)
        window->show();
    return window;
}

} // namespace halvorn
