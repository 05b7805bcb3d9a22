#pragma once
#include "service/notices/CallerWindow.h"
#include "service/notices/WindowMinimiser.h"

#include <QList>

namespace halvorn::test {

// The caller's window object: answers hwnd at once with `id` (nothing when unset) and
// counts the cancel requests.
class FakeCallerWindow final : public CallerWindow
{
public:
    explicit FakeCallerWindow(std::optional<qint32> id) : id(id) {}
    void hwnd(std::function<void(std::optional<qint32>)> done) override
    {
        ++hwndReads;
        done(id);
    }
    void SQLCancelConnection() override { ++cancels; }

    std::optional<qint32> id;
    int hwndReads = 0;
    int cancels = 0;
};

class RecordingMinimiser final : public WindowMinimiser
{
public:
    void minimise(qint32 nativeId) override { minimised.append(nativeId); }
    QList<qint32> minimised;
};

} // namespace halvorn::test
