#pragma once
#include <QString>

namespace halvorn {

// Where unattended work leaves its trace. Never given a password or the machine key.
class SystemLog
{
public:
    enum class Priority { Info, Warning, Error };
    virtual ~SystemLog() = default;
    virtual void write(Priority priority, const QString& line) = 0;

    void info(const QString& line) { write(Priority::Info, line); }
    void warning(const QString& line) { write(Priority::Warning, line); }
    void error(const QString& line) { write(Priority::Error, line); }
};

// Whether log lines are copied to standard error: HALVORN_LOG_STDERR "1" copies, "0" does
// not; unset (or any other value) copies when standard error is a terminal, so that a run by
// hand shows its trace and a run from cron or the bus does not.
bool copyLogToStderr(const char* variable, bool stderrIsTerminal);

// syslog(3) under the program's name, with LOG_PERROR when copyLogToStderr() says so.
class Syslog final : public SystemLog
{
public:
    explicit Syslog(const char* ident);
    ~Syslog() override;
    void write(Priority priority, const QString& line) override;
};

} // namespace halvorn
