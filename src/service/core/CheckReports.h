#pragma once
#include <QWidget>
#include <functional>

namespace halvorn {

class StoredReports;

// CheckReports: offers the stored reports when the store holds at least one whole record,
// that is more than 7 lines. Then a new pending-reports window is made for that many lines
// (the progress bar's maximum) and shown without blocking; the window is returned. A store
// that is missing, unreadable or shorter shows nothing (nullptr), and so does a factory that
// gives no window (no display). Each call that finds reports shows another window.
QWidget* CheckReports(const StoredReports& store,
                      const std::function<QWidget*(qsizetype lineCount)>& makeWindow);

} // namespace halvorn
