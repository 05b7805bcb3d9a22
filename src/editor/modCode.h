#pragma once
#include "frmMain.h"

namespace halvorn::modCode {

// The start-up of Vorlanset: creates frmMain, fills it and shows it, not modal and without
// an owner, then returns. The dialog deletes itself when it closes; the program ends then,
// as the application quits when its last window closes.
frmMain* Main(const frmMain::Services& services);

} // namespace halvorn::modCode
