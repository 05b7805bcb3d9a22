/*
 * Writes log lines through syslog(3). The constructor decides once whether the C library also
 * copies each line to standard error.
 */
#include "SystemLog.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>
#include <unistd.h>

namespace halvorn {

bool copyLogToStderr(const char* variable, bool stderrIsTerminal)
{
    // Only the exact strings "1" and "0" decide; "yes", "true" or "" fall through to the terminal
    // test.
    if (variable && std::strcmp(variable, "1") == 0)
        return true;
    if (variable && std::strcmp(variable, "0") == 0)
        return false;
    return stderrIsTerminal;
}

Syslog::Syslog(const char* ident)
{
    const bool copy =
        copyLogToStderr(std::getenv("HALVORN_LOG_STDERR"), ::isatty(STDERR_FILENO) == 1);
    // LOG_PERROR: the C library writes each line to standard error too, even when no
    // system logger listens.
    openlog(ident, LOG_PID | (copy ? LOG_PERROR : 0), LOG_USER);
}

Syslog::~Syslog()
{
    closelog();
}

void Syslog::write(Priority priority, const QString& line)
{
    // Each of the three priorities maps to one syslog level; Info becomes LOG_INFO.
    const int level = priority == Priority::Error     ? LOG_ERR
                      : priority == Priority::Warning ? LOG_WARNING
                                                      : LOG_INFO;
    const QByteArray utf8 = line.toUtf8();
    // The "%s" format makes a '%' in the line print as it stands instead of being read as a
    // conversion.
    syslog(level, "%s", utf8.constData());
}

} // namespace halvorn
