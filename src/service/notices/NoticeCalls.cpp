/*
 * Dispatches the four notice methods: Shutdown runs at once, while each of the three Show methods
 * first turns the call's first argument into a caller window, which may be null, and passes it on.
 */
#include "NoticeCalls.h"

#include "service/notices/BusCallerWindow.h"
#include "service/notices/NoticeSlots.h"

namespace halvorn {

bool NoticeCalls::isNoticeMethod(const QString& method)
{
    return method == QLatin1String("SQLReconnectShow") ||
           method == QLatin1String("SQLReconnectShutdown") ||
           method == QLatin1String("SQLReconnectShowOK") ||
           method == QLatin1String("SQLReconnectShowBad");
}

void NoticeCalls::handle(const QString& method, const QDBusMessage& call)
{
    if (method == QLatin1String("SQLReconnectShutdown")) {
        m_notices.SQLReconnectShutdown(); // Frm is not read
        return;
    }
    // fromCall returns null when the call names no usable object; the Show still runs, with no
    // window.
    std::shared_ptr<CallerWindow> frm = BusCallerWindow::fromCall(m_bus, call);
    if (method == QLatin1String("SQLReconnectShow"))
        m_notices.SQLReconnectShow(std::move(frm));
    else if (method == QLatin1String("SQLReconnectShowOK"))
        m_notices.SQLReconnectShowOK(std::move(frm));
    else if (method == QLatin1String("SQLReconnectShowBad"))
        m_notices.SQLReconnectShowBad(std::move(frm));
}

} // namespace halvorn
