#pragma once
#include <QtGlobal>
#include <functional>
#include <optional>

namespace halvorn {

// The calling program's window object (`Frm`), reached by name when a notice's label is
// clicked. Neither member ever holds the service up: both return at once.
class CallerWindow
{
public:
    virtual ~CallerWindow() = default;
    // Reads the "hwnd" property and hands it to `done`; nothing (std::nullopt) when the
    // object has no such property, is gone, or answers with another type.
    virtual void hwnd(std::function<void(std::optional<qint32>)> done) = 0;
    // Asks the caller to cancel its reconnection; the result is not waited for.
    virtual void SQLCancelConnection() = 0;
};

} // namespace halvorn
