#pragma once
#include "service/notices/CallerWindow.h"
#include "service/notices/frmSQL.h"
#include "service/notices/frmSQLBad.h"
#include "service/notices/frmSQLOK.h"

#include <QObject>
#include <functional>
#include <memory>

namespace halvorn {

class NoticeWindow;
class Timer;
class WindowMinimiser;
class modParentsForm;

// The three notice slots objSQL, objSQLOK and objSQLBad and the four notice methods. A
// slot is filled by the first Show of its kind and never emptied: it keeps its window after
// the window has closed, so every later Show of that kind does nothing for as long as this
// object lives (the service makes one for its one thread, so: until the process ends).
// A Show that cannot make its window raises halvorn::Failure, which ends the caller's call
// with an error.
class NoticeSlots : public QObject
{
    Q_OBJECT
public:
    using TimerFactory = std::function<Timer*()>;

    // `canShowWindows` is false for a service without a display: every Show then fails.
    NoticeSlots(TimerFactory makeTimer, WindowMinimiser& minimiser, modParentsForm& parents,
                bool canShowWindows, QObject* parent = nullptr);
    ~NoticeSlots() override;

    void SQLReconnectShow(std::shared_ptr<CallerWindow> Frm);
    void SQLReconnectShutdown();
    void SQLReconnectShowOK(std::shared_ptr<CallerWindow> Frm);
    void SQLReconnectShowBad(std::shared_ptr<CallerWindow> Frm);

    frmSQL* objSQL() const { return m_objSQL.get(); }
    frmSQLOK* objSQLOK() const { return m_objSQLOK.get(); }
    frmSQLBad* objSQLBad() const { return m_objSQLBad.get(); }

signals:
    // A notice window has just been created and shown.
    void shown(halvorn::NoticeWindow* window);

private:
    void checkCanShow() const;
    void show(NoticeWindow& window, std::shared_ptr<CallerWindow> Frm);

    TimerFactory m_makeTimer;
    WindowMinimiser& m_minimiser;
    modParentsForm& m_parents;
    bool m_canShowWindows;
    std::unique_ptr<frmSQL> m_objSQL;
    std::unique_ptr<frmSQLOK> m_objSQLOK;
    std::unique_ptr<frmSQLBad> m_objSQLBad;
};

} // namespace halvorn
