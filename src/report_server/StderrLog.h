#pragma once
#include "platform/SystemLog.h"

namespace halvorn {

// The server's log: standard error, a line each. Under systemd (JOURNAL_STREAM set) each line
// starts with its syslog priority ("<3>") so the journal files it right; by hand, with a
// word ("error: ").
class StderrLog final : public SystemLog
{
public:
    explicit StderrLog(bool journal);
    void write(Priority priority, const QString& line) override;

private:
    bool m_journal;
};

} // namespace halvorn
