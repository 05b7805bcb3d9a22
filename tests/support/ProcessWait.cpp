/*
 * Opens a pidfd for pid and polls it once for readability within timeoutMs, closing the descriptor
 * afterwards.
 */
#include "ProcessWait.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace halvorn::test {

bool waitForExit(pid_t pid, int timeoutMs)
{
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return true; // already gone
    pollfd p{fd, POLLIN, 0};
    const bool ended = poll(&p, 1, timeoutMs) == 1;
    close(fd);
    return ended;
}

} // namespace halvorn::test
