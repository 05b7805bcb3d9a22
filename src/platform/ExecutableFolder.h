#pragma once
#include <QString>

namespace halvorn {

// The folder of the running executable, without a trailing separator; works before and
// without a Q*Application. The settings file and sibling programs are looked up there.
QString executableFolder();

} // namespace halvorn
