#include "SystemLog.h"

#include <cstdio>
#include <cstdlib>
#include <syslog.h>

namespace halvorn {

Syslog::Syslog(const char* ident) : m_copyToStderr(std::getenv("HALVORN_LOG_STDERR") != nullptr)
{
    openlog(ident, LOG_PID, LOG_USER);
}

Syslog::~Syslog()
{
    closelog();
}

void Syslog::write(Priority priority, const QString& line)
{
    const int level = priority == Priority::Error     ? LOG_ERR
                      : priority == Priority::Warning ? LOG_WARNING
                                                      : LOG_INFO;
    const QByteArray utf8 = line.toUtf8();
    syslog(level, "%s", utf8.constData());
    if (m_copyToStderr)
        std::fprintf(stderr, "%s\n", utf8.constData());
}

} // namespace halvorn
