/*
 * Lets a test drive the service's windows over D-Bus. handle() takes method calls on /Test,
 * dispatches on member name and argument signature, clicks a matching control, and replies whether
 * one was clicked. Each dialogShown of the service is sent on as a Shown signal with kind and
 * description.
 */
#include "TestHooks.h"

#include "service/core/GeneralService.h"
#include "service/core/frmMsg.h"
#include "service/transmission/frmEnviar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace halvorn {

namespace {
const QString Path = QStringLiteral("/Test");
const QString Interface = QStringLiteral("Mendwell.Test");
} // namespace

TestHooks::TestHooks(QDBusConnection bus, GeneralService& service, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_service(service)
{
    connect(&m_service, &GeneralService::dialogShown, this,
            [this](QDialog*, const QString& description) {
                shown(QStringLiteral("frmMsg"), description);
            });
}

bool TestHooks::enabled()
{
    // Only the exact value "1" gives true; any other value, or an unset variable, gives false.
    return qEnvironmentVariable("HALVORN_TEST_HOOKS") == u"1";
}

void TestHooks::shown(const QString& kind, const QString& text)
{
    QDBusMessage signal = QDBusMessage::createSignal(Path, Interface, QStringLiteral("Shown"));
    signal << kind << text;
    m_bus.send(signal);
}

bool TestHooks::handle(const QDBusMessage& message)
{
    // Returning false leaves the message to the caller; an unknown member or signature on /Test is
    // also left unanswered here.
    if (message.path() != Path)
        return false;
    const QString member = message.member();
    const QString signature = message.signature();
    bool done = false;
    // The signature is checked before the arguments are read, so constFirst and at(1) have the
    // arguments they need.
    if (member == QLatin1String("Close") && signature == QLatin1String("s"))
        done = close(message.arguments().constFirst().toString());
    else if (member == QLatin1String("Send") && signature == QLatin1String("s"))
        done = send(message.arguments().constFirst().toString());
    else if (member == QLatin1String("CloseSendWindow") && signature.isEmpty())
        done = closeSendWindow();
    else if (member == QLatin1String("Click") && signature == QLatin1String("ss"))
        done = click(message.arguments().at(0).toString(), message.arguments().at(1).toString());
    else
        return false;
    m_bus.send(message.createReply(done));
    return true;
}

bool TestHooks::close(const QString& text)
{
    // Service dialogs are tried first, matched by exact description; a QMessageBox matches when
    // its text merely contains the given text.
    for (QDialog* dialog : m_service.openDialogs()) {
        auto* msg = qobject_cast<frmMsg*>(dialog);
        if (msg && msg->pDescription == text) {
            msg->Command2->click();
            return true;
        }
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && box->text().contains(text)) {
            box->button(QMessageBox::Ok)->click();
            return true;
        }
    }
    return false;
}

bool TestHooks::send(const QString& text)
{
    for (QDialog* dialog : m_service.openDialogs()) {
        auto* msg = qobject_cast<frmMsg*>(dialog);
        // A dialog whose Command1 is disabled is passed over, so the search goes on to later
        // dialogs with the same description.
        if (msg && msg->pDescription == text && msg->Command1->isEnabled()) {
            // The send window opens with open(): the click returns at once, and the window
            // makes its own attempt three seconds later.
            msg->Command1->click();
            return true;
        }
    }
    return false;
}

bool TestHooks::closeSendWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<frmEnviar*>(widget);
        // Only the first visible send window with an enabled Command1 is clicked.
        if (window && window->isVisible() && window->Command1->isEnabled()) {
            window->Command1->click();
            return true;
        }
    }
    return false;
}

} // namespace halvorn

namespace halvorn {

bool TestHooks::click(const QString& window, const QString& control)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Windows are matched by object name among visible top-level widgets. findChild then
        // searches their descendants for a visible, enabled button named by the control.
        if (widget->objectName() != window || !widget->isVisible())
            continue;
        auto* button = widget->findChild<QAbstractButton*>(control);
        if (button && button->isVisible() && button->isEnabled()) {
            button->click();
            return true;
        }
    }
    return false;
}

} // namespace halvorn
