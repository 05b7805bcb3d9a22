#pragma once
#include <sys/types.h>

namespace halvorn::test {

// Waits, without polling, for a process that need not be our child to end (a pidfd becomes
// readable when it does, zombie or not). True when it ended within the time, or was already
// gone.
bool waitForExit(pid_t pid, int timeoutMs);

} // namespace halvorn::test
