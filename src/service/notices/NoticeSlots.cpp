/*
 * Holds the three notice windows and creates each one on the first Show of its kind. A slot that
 * is already filled makes the Show do nothing; otherwise the display check runs, then the window
 * is made with a fresh timer, given its caller window and shown, and shown() is emitted.
 */
#include "NoticeSlots.h"

#include "platform/Failure.h"
#include "platform/Timer.h"
#include "service/notices/modParentsForm.h"

namespace halvorn {

NoticeSlots::NoticeSlots(TimerFactory makeTimer, WindowMinimiser& minimiser,
                         modParentsForm& parents, bool canShowWindows, QObject* parent)
    : QObject(parent), m_makeTimer(std::move(makeTimer)), m_minimiser(minimiser),
      m_parents(parents), m_canShowWindows(canShowWindows)
{
}

NoticeSlots::~NoticeSlots() = default;

void NoticeSlots::checkCanShow() const
{
    // Thrown before any window is made, so the slot stays empty and a later Show checks again.
    if (!m_canShowWindows)
        throw Failure(ErrorNumber::InvalidProcedureCall,
                      QStringLiteral("the service has no display: no notice can be shown"));
}

void NoticeSlots::show(NoticeWindow& window, std::shared_ptr<CallerWindow> Frm)
{
    window.ParentObjForm = std::move(Frm);
    window.show();
    // Painted at once rather than on a later pass of the event loop.
    window.repaint();
    emit shown(&window);
}

void NoticeSlots::SQLReconnectShow(std::shared_ptr<CallerWindow> Frm)
{
    if (m_objSQL)
        return;
    checkCanShow();
    m_objSQL = std::make_unique<frmSQL>(m_makeTimer(), m_minimiser, m_parents);
    show(*m_objSQL, std::move(Frm));
}

void NoticeSlots::SQLReconnectShutdown()
{
    if (!m_objSQL)
        return;
    // The window is unloaded but the slot keeps it, so later SQLReconnectShow calls still do
    // nothing.
    m_objSQL->Unload();
    m_parents.DeleteMarkedParents();
}

void NoticeSlots::SQLReconnectShowOK(std::shared_ptr<CallerWindow> Frm)
{
    if (m_objSQLOK)
        return;
    checkCanShow();
    m_objSQLOK = std::make_unique<frmSQLOK>(m_makeTimer());
    show(*m_objSQLOK, std::move(Frm));
}

void NoticeSlots::SQLReconnectShowBad(std::shared_ptr<CallerWindow> Frm)
{
    if (m_objSQLBad)
        return;
    checkCanShow();
    m_objSQLBad = std::make_unique<frmSQLBad>(m_makeTimer());
    show(*m_objSQLBad, std::move(Frm));
}

} // namespace halvorn
