#pragma once
#include <QString>

namespace halvorn {

// Ends (SIGKILL) every running process whose executable file name ends with `name`, letter
// case ignored, walking /proc in ascending process-id order. The calling process is not
// skipped: when the walk reaches it, it ends there and later processes are not examined.
// Returns whether the last matching process was ended; false when none matched. An empty
// name ends nothing and gives false.
bool TerminarProcesso(const QString& name);

// The executable file name of a process as the walk sees it (without its folder and without
// the " (deleted)" mark of a replaced file); empty when it cannot be read.
QString processExecutableName(qint64 pid);

} // namespace halvorn
