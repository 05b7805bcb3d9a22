#pragma once
#include "service/notices/NoticeWindow.h"

namespace halvorn {

class Timer;

// A notice that unloads itself at the first tick of Timer2, 2000 ms after it was made.
class SelfClosingNotice : public NoticeWindow
{
    Q_OBJECT
public:
    static constexpr int LifetimeMs = 2000;

    // Takes ownership of `timer2`.
    SelfClosingNotice(Kind kind, const QString& text, Timer* timer2, QWidget* parent = nullptr);

    Timer* Timer2 = nullptr;

    void Timer2_Timer();

protected:
    void Form_Unload() override;
};

} // namespace halvorn
