#pragma once
#include <QString>
#include <functional>

namespace halvorn {

// A message box with one OK button. show() never holds the caller: it returns at once and
// calls `closed` when the user has closed the box (the recording fake in tests calls it
// before returning). Callers that must wait run their next step from `closed`.
class MessageBox
{
public:
    enum class Icon { None, Information, Warning, Critical };
    virtual ~MessageBox() = default;
    virtual void show(const QString& text, const QString& title, Icon icon,
                      std::function<void()> closed = {}) = 0;
};

} // namespace halvorn
