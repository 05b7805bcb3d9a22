#include "StderrLog.h"

#include <cstdio>

namespace halvorn {

StderrLog::StderrLog(bool journal) : m_journal(journal) {}

void StderrLog::write(Priority priority, const QString& line)
{
    const char* prefix = nullptr;
    switch (priority) {
    case Priority::Info:
        prefix = m_journal ? "<6>" : "";
        break;
    case Priority::Warning:
        prefix = m_journal ? "<4>" : "warning: ";
        break;
    case Priority::Error:
        prefix = m_journal ? "<3>" : "error: ";
        break;
    }
    // One write per line, so that lines from the two threads never interleave.
    const QByteArray text = QByteArray(prefix) + line.toUtf8().replace('\n', ' ') + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}

} // namespace halvorn
