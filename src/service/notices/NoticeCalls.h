#pragma once
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

namespace halvorn {

class NoticeSlots;

// The four notice methods as they arrive on the bus: reads Frm (an object path on the
// calling connection, see BusCallerWindow::fromCall), never Flags, and runs the method on
// the notices. A Show that fails raises halvorn::Failure to the caller's call.
class NoticeCalls
{
public:
    NoticeCalls(QDBusConnection bus, NoticeSlots& notices)
        : m_bus(std::move(bus)), m_notices(notices)
    {
    }

    static bool isNoticeMethod(const QString& method);
    void handle(const QString& method, const QDBusMessage& call);

private:
    QDBusConnection m_bus;
    NoticeSlots& m_notices;
};

} // namespace halvorn
