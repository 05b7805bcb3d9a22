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

// syslog(3) under the program's name; with HALVORN_LOG_STDERR set in the environment
// (the demo does) the lines are copied to standard error as well.
class Syslog final : public SystemLog
{
public:
    explicit Syslog(const char* ident);
    ~Syslog() override;
    void write(Priority priority, const QString& line) override;

private:
    bool m_copyToStderr;
};

} // namespace halvorn
