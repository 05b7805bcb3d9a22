#pragma once
#include "service/notices/NoticeWindow.h"
#include "service/notices/frmMainChilds.h"

#include <QPointer>

namespace halvorn {

class ClickableLabel;
class Timer;
class WindowMinimiser;
class modParentsForm;

// "SQL Server Connection": "A tentar ligar" with dots that come and go every 500 ms while
// the caller reconnects. "Minimizar" minimises the notice and the caller's window;
// "Cancelar" minimises the notice and asks the caller to cancel. It stays loaded until
// the caller shuts it down.
class frmSQL : public NoticeWindow
{
    Q_OBJECT
public:
    static constexpr int AnimationIntervalMs = 500;

    // Takes ownership of `timer1`.
    frmSQL(Timer* timer1, WindowMinimiser& minimiser, modParentsForm& parents,
           QWidget* parent = nullptr);

    // A parent window to queue for disposal when the notice unloads (nothing sets it).
    QPointer<frmMainChilds> frmParent;
    qint32 DotStep = 0;

    ClickableLabel* Label2 = nullptr; // "Minimizar"
    ClickableLabel* Label3 = nullptr; // "Cancelar"
    Timer* Timer1 = nullptr;

    void Timer1_Timer();
    void Label2_Click();
    void Label3_Click();

signals:
    // Label1 has been given this text by an animation step.
    void animated(const QString& text);

protected:
    void Form_Unload() override;

private:
    WindowMinimiser& m_minimiser;
    modParentsForm& m_parents;
};

} // namespace halvorn
