/*
 * Runs one pass through the service's reconnect notice over D-Bus and prints each step as a line
 * on standard output. The constructor wires the cancel signal and a single-shot timer. start()
 * exports the window object at ObjectPath, asks the factory for a per-client service object and
 * calls SQLReconnectShow. The timer firing, or SQLCancelConnection arriving through
 * CallerWindowObject, then leads to finish(). finish() acts once: it shuts the notice down, asks
 * for the outcome notice, releases the service object and exits unless keepOpen is set.
 */
#include "DbClient.h"

#include "CallerWindowObject.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <cstdio>

namespace {

const QString Service = QStringLiteral("Mendwell.General");

// Flushes after each line so that a reader of a piped standard output sees every step as it
// happens, not at exit.
void say(const QString& line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

} // namespace

// The exported object reports this main window's native id as hwnd. It has no Qt parent, so the
// destructor deletes it.
DbClient::DbClient(QDBusConnection bus, Options options)
    : m_bus(std::move(bus)), m_options(options),
      m_object(new CallerWindowObject(*this, options.hangInCancel))
{
    setWindowTitle(QStringLiteral("Base de dados"));
    m_status = new QLabel(QStringLiteral("A ligar ao servidor SQL…"));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setMinimumSize(360, 160);
    setCentralWidget(m_status);
    connect(m_object, &CallerWindowObject::cancelRequested, this, &DbClient::cancelRequested);
    m_reconnect.setSingleShot(true);
    // On time-out the outcome comes from the options, and finish() guards against a second call.
    connect(&m_reconnect, &QTimer::timeout, this, [this] { finish(m_options.connected); });
}

DbClient::~DbClient()
{
    // Unregisters before deleting, so the bus no longer routes calls to the freed object.
    m_bus.unregisterObject(QString::fromLatin1(ObjectPath));
    delete m_object;
}

bool DbClient::start()
{
    if (!m_bus.registerObject(QString::fromLatin1(ObjectPath), m_object,
                              QDBusConnection::ExportAllSlots |
                                  QDBusConnection::ExportAllProperties)) {
        say(QStringLiteral("cannot export the window object: ") + m_bus.lastError().message());
        return false;
    }
    say(QStringLiteral("hwnd %1").arg(m_object->hwnd()));
    const QDBusMessage created = m_bus.call(QDBusMessage::createMethodCall(
        Service, QStringLiteral("/"), QStringLiteral("Mendwell.Factory"),
        QStringLiteral("Create")));
    // An error reply and a reply with no arguments both count as failure. Otherwise the first
    // argument is taken as the path of the new service object.
    if (created.type() != QDBusMessage::ReplyMessage || created.arguments().isEmpty()) {
        say(QStringLiteral("cannot create Mendwell.General: ") + created.errorMessage());
        return false;
    }
    m_general = created.arguments().constFirst().value<QDBusObjectPath>().path();
    if (!call(QStringLiteral("SQLReconnectShow"), m_options.frm))
        return false;
    if (m_options.reconnectMs > 0)
        m_reconnect.start(m_options.reconnectMs);
    return true;
}

bool DbClient::call(const QString& method, bool withFrm)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        Service, m_general, QStringLiteral("Mendwell.General"), method);
    // With Frm the call carries two arguments: this window object's path wrapped in a variant,
    // then the integer 0.
    if (withFrm)
        message << QVariant::fromValue(
                       QDBusVariant(QVariant::fromValue(QDBusObjectPath(ObjectPath))))
                << 0;
    // A blocking call: it returns only with the reply or an error message.
    const QDBusMessage reply = m_bus.call(message);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        say(method + QStringLiteral(" failed: ") + reply.errorMessage());
        return false;
    }
    say(method);
    return true;
}

void DbClient::finish(bool connected)
{
    // The timer and a cancel can both lead here; only the first call acts.
    if (m_finished)
        return;
    m_finished = true;
    m_reconnect.stop();
    m_status->setText(connected ? QStringLiteral("Ligado ao servidor SQL.")
                                : QStringLiteral("Sem ligação ao servidor SQL."));
    // Shutdown is called without Frm. Its failure is only printed, and the outcome notice is still
    // requested.
    call(QStringLiteral("SQLReconnectShutdown"), false);
    call(connected ? QStringLiteral("SQLReconnectShowOK") : QStringLiteral("SQLReconnectShowBad"),
         m_options.frm);
    // The reply to Release is not checked.
    m_bus.call(QDBusMessage::createMethodCall(
        Service, m_general, QStringLiteral("Mendwell.General"), QStringLiteral("Release")));
    say(QStringLiteral("done"));
    if (!m_options.keepOpen)
        QCoreApplication::exit(0);
}

void DbClient::cancelRequested()
{
    say(QStringLiteral("SQLCancelConnection"));
    // The reconnection stops; a program stuck in its cancel goes no further.
    m_reconnect.stop();
    // With hangInCancel the slot has kept the call unanswered and finish() is not called from
    // here, so the run stays after the cancel with its timer stopped.
    if (!m_options.hangInCancel)
        finish(false);
}

void DbClient::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized())
        say(QStringLiteral("minimised"));
}
