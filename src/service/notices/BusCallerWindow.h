#pragma once
#include "service/notices/CallerWindow.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <memory>

namespace halvorn {

// `Frm` on the bus: an object that the calling connection itself exports, interface
// "Mendwell.CallerWindow" (property hwnd, int32; method SQLCancelConnection()). Both calls
// are asynchronous: a caller that hangs, has left the bus or exports nothing at that path
// costs the service nothing, and every error is dropped.
class BusCallerWindow final : public CallerWindow
{
public:
    static constexpr const char* Interface = "Mendwell.CallerWindow";

    BusCallerWindow(QDBusConnection bus, QString service, QString path);

    // The window object named by a notice call: its first argument, when it is a variant
    // holding an object path other than "" and "/", on the connection that sent the call.
    // Anything else (no argument, another type) means the caller passed no window object.
    static std::shared_ptr<CallerWindow> fromCall(const QDBusConnection& bus,
                                                  const QDBusMessage& call);

    void hwnd(std::function<void(std::optional<qint32>)> done) override;
    void SQLCancelConnection() override;

    QString service() const { return m_service; }
    QString path() const { return m_path; }

private:
    QDBusConnection m_bus;
    QString m_service;
    QString m_path;
};

} // namespace halvorn
