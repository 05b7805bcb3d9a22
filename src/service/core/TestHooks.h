#pragma once
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

namespace halvorn {

class GeneralService;

// For end-to-end tests only, and only when the service starts with HALVORN_TEST_HOOKS=1:
// object /Test, interface Mendwell.Test, lets a test see the windows the service opens and
// answer them as a user would.
//   signal Shown(s kind, s text)  kind "frmMsg" (text: the report's description) or
//                                 "MessageBox" (text: the box's text)
//   method Close(s text) -> b     "Não enviar" on the error dialog showing that description,
//                                 or OK on the message box whose text contains it
//   method Send(s text) -> b      "Enviar relatório de erros" on the error dialog showing that
//                                 description (false while the button is disabled)
//   method CloseSendWindow() -> b "Fechar" on the visible send window (false while an attempt
//                                 runs and the button is disabled)
//   method Click(s window, s control) -> b
//                                 clicks the enabled, visible button (or option) named
//                                 `control` on the visible window named `window` ("frmCheck")
class TestHooks : public QObject
{
    Q_OBJECT
public:
    TestHooks(QDBusConnection bus, GeneralService& service, QObject* parent = nullptr);

    static bool enabled();

    void shown(const QString& kind, const QString& text);
    bool handle(const QDBusMessage& message);

private:
    bool close(const QString& text);
    bool send(const QString& text);
    bool closeSendWindow();
    bool click(const QString& window, const QString& control);

    QDBusConnection m_bus;
    GeneralService& m_service;
};

} // namespace halvorn
