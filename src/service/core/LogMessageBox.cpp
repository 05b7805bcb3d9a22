/*
 * Writes each message box as one system-log line, as a warning for critical or warning icons and
 * as info otherwise, then counts the box as closed at once.
 */
#include "LogMessageBox.h"

#include "platform/SystemLog.h"

namespace halvorn {

void LogMessageBox::show(const QString& text, const QString& title, Icon icon,
                         std::function<void()> closed)
{
    QString line = QStringLiteral("message not shown (no display): ");
    if (!title.isEmpty())
        line += title + QStringLiteral(": ");
    // The log keeps one line per entry.
    line += QString(text).replace(u'\r', u' ').replace(u'\n', u' ');
    if (icon == Icon::Critical || icon == Icon::Warning)
        m_log.warning(line);
    else
        m_log.info(line);
    // Callers waiting on the box carry on without delay.
    if (closed)
        closed();
}

} // namespace halvorn
