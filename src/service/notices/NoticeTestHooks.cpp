/*
 * Reports each connection notice's life on the session bus as Notice signals on /Test and answers
 * ClickNotice calls by clicking a link on the reconnect notice. watch() runs for each window that
 * NoticeSlots::shown announces and ties that window's signals to notice(), which sends the
 * window's object name, a state word and Label1's current text. handle() must be offered incoming
 * messages; it answers only ClickNotice and leaves every other message to the caller.
 */
#include "NoticeTestHooks.h"

#include "service/notices/ClickableLabel.h"
#include "service/notices/NoticeSlots.h"

namespace halvorn {

namespace {
const QString Path = QStringLiteral("/Test");
const QString Interface = QStringLiteral("Mendwell.Test");
} // namespace

NoticeTestHooks::NoticeTestHooks(QDBusConnection bus, NoticeSlots& notices, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_notices(notices)
{
    // Without this connection no window would ever be watched, so no Notice signal would be sent.
    connect(&m_notices, &NoticeSlots::shown, this, &NoticeTestHooks::watch);
}

void NoticeTestHooks::watch(NoticeWindow* window)
{
    notice(window, QStringLiteral("shown"));
    connect(window, &NoticeWindow::unloaded, this,
            [this, window] { notice(window, QStringLiteral("unloaded")); });
    connect(window, &NoticeWindow::minimisedChanged, this, [this, window](bool minimised) {
        notice(window, minimised ? QStringLiteral("minimised") : QStringLiteral("restored"));
    });
    // Only the reconnect notice animates, so only it also reports "animated".
    if (auto* sql = qobject_cast<frmSQL*>(window))
        connect(sql, &frmSQL::animated, this,
                [this, window] { notice(window, QStringLiteral("animated")); });
}

void NoticeTestHooks::notice(NoticeWindow* window, const QString& state)
{
    QDBusMessage signal = QDBusMessage::createSignal(Path, Interface, QStringLiteral("Notice"));
    signal << window->objectName() << state << window->Label1->text();
    m_bus.send(signal);
}

bool NoticeTestHooks::handle(const QDBusMessage& message)
{
    // Checking for signature "s" ensures exactly one string argument exists before constFirst()
    // reads it.
    if (message.path() != Path || message.member() != QLatin1String("ClickNotice") ||
        message.signature() != QLatin1String("s"))
        return false;
    // The reply carries click()'s result, so the test learns whether a link was hit.
    m_bus.send(message.createReply(click(message.arguments().constFirst().toString())));
    return true;
}

bool NoticeTestHooks::click(const QString& label)
{
    frmSQL* window = m_notices.objSQL();
    // No reconnect notice, or one already unloaded, gives false without clicking.
    if (!window || window->isUnloaded())
        return false;
    // The label is matched against the links' current texts, so "Minimizar" clicks Label2 and
    // "Cancelar" clicks Label3; any other text gives false.
    if (label == window->Label2->text())
        window->Label2_Click();
    else if (label == window->Label3->text())
        window->Label3_Click();
    else
        return false;
    return true;
}

} // namespace halvorn
