#pragma once
#include <QIcon>

class QApplication;

namespace halvorn {

// What every window of the suite shares: Qt's own texts (the context menu of a text box,
// standard buttons) in European Portuguese like the suite's, and the suite's window icon.
// Returns whether Qt's Portuguese translations were found (Debian: qt6-translations-l10n).
bool useSuiteLook(QApplication& app);

// The icon every window of the suite shows: the desktop theme's wired-network icon, or a
// small router drawn here where the theme has none.
QIcon suiteWindowIcon();

} // namespace halvorn
