#pragma once
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

namespace halvorn {

class NoticeSlots;
class NoticeWindow;

// For end-to-end tests only (the service's test hooks are on): on object /Test, interface
// Mendwell.Test, what the connection notices do and a user's click on them.
//   signal Notice(s window, s state, s text)  window "frmSQL", "frmSQLOK" or "frmSQLBad";
//                                             state "shown", "animated", "minimised",
//                                             "restored" or "unloaded"; text: Label1's text
//   method ClickNotice(s label) -> b          clicks "Minimizar" or "Cancelar" on the
//                                             loaded reconnect notice
class NoticeTestHooks : public QObject
{
    Q_OBJECT
public:
    NoticeTestHooks(QDBusConnection bus, NoticeSlots& notices, QObject* parent = nullptr);

    // Answers ClickNotice on /Test; false for every other call.
    bool handle(const QDBusMessage& message);

private:
    void watch(NoticeWindow* window);
    void notice(NoticeWindow* window, const QString& state);
    bool click(const QString& label);

    QDBusConnection m_bus;
    NoticeSlots& m_notices;
};

} // namespace halvorn
