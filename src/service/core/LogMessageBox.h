#pragma once
#include "platform/MessageBox.h"

namespace halvorn {

class SystemLog;

// Message boxes of a service without a display: the text goes to the system log and the
// box counts as closed at once.
class LogMessageBox final : public MessageBox
{
public:
    explicit LogMessageBox(SystemLog& log) : m_log(log) {}
    void show(const QString& text, const QString& title, Icon icon,
              std::function<void()> closed = {}) override;

private:
    SystemLog& m_log;
};

} // namespace halvorn
