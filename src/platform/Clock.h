#pragma once
#include <QDateTime>

namespace halvorn {

// Wall-clock source, injected wherever behaviour counts time or stamps a date.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

class SystemClock final : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

} // namespace halvorn
