#include "ReportClient.h"

#include "platform/SystemLog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <climits>
#include <unistd.h>

namespace halvorn {

namespace Reporters {
Reporter vorlan()
{
    return {QStringLiteral("Halvorn Software"), QStringLiteral("Vorlan"), QStringLiteral("Main"),
            MessageForm::Long, true};
}
Reporter vorlanset()
{
    return {QStringLiteral("Halvorn Software"), QStringLiteral("Vorlanset"),
            QStringLiteral("frmMain"), MessageForm::Short, true};
}
Reporter encriptSerial()
{
    return {QStringLiteral("EncriptSerial"), QStringLiteral("EncriptSerial"),
            QStringLiteral("modEncriptSerial"), MessageForm::Short, false};
}
Reporter modRegistry()
{
    return {QStringLiteral("Módulo de Registo"), QStringLiteral("Tollmere"),
            QStringLiteral("modRegistry"), MessageForm::Long, true};
}
Reporter modParentsForm()
{
    return {QStringLiteral("mod"), QStringLiteral("mod"), QStringLiteral("frmMainChilds"),
            MessageForm::Short, false};
}
} // namespace Reporters

bool passesFilter(int number, const QString& description, bool trim)
{
    if (number == 0 || number == 3709)
        return false;
    if (trim) {
        // Only spaces count as blank here, as the convention trims spaces alone.
        qsizetype first = 0;
        while (first < description.size() && description.at(first) == u' ')
            ++first;
        if (first == description.size())
            return false;
    }
    return true;
}

QString messageText(MessageForm form, int number, const QString& description)
{
    if (form == MessageForm::Short)
        return description;
    return QStringLiteral("Error Number = ") + QString::number(number) +
           QStringLiteral(" | Description = ") + description;
}

bool reportFailure(ReportService& service, const Reporter& who, const QString& procedure,
                   int number, const QString& description)
{
    if (!passesFilter(number, description, who.trim))
        return false;
    service.report({who.application, who.module, who.className, procedure,
                    messageText(who.form, number, description)});
    return true;
}

void reportDirect(ReportService& service, const Reporter& who, const QString& procedure,
                  const QString& description)
{
    service.report({who.application, who.module, who.className, procedure, description});
}

namespace {

const QString ServiceName = QStringLiteral("Mendwell.General");

// The session bus as a desktop login sets it; a cron job has no DBUS_SESSION_BUS_ADDRESS,
// so the per-user bus socket is tried where systemd and other session managers put it.
QStringList busAddresses()
{
    const QString fromEnv = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!fromEnv.isEmpty())
        return {fromEnv};
    QStringList out;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")))
        out << QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus");
    const QString perUser = QStringLiteral("/run/user/%1/bus").arg(getuid());
    if (QFileInfo::exists(perUser) && !out.contains(QStringLiteral("unix:path=") + perUser))
        out << QStringLiteral("unix:path=") + perUser;
    return out;
}

QString describe(const ReportTexts& t)
{
    return QStringLiteral("application=\"%1\" module=\"%2\" class=\"%3\" procedure=\"%4\" "
                          "description=\"%5\"")
        .arg(t.application, t.module, t.className, t.procedure, t.description);
}

} // namespace

BusReportService::BusReportService(SystemLog& log) : m_log(log) {}

int BusReportService::callTimeoutMs(int usual) const
{
    if (m_deadline.isForever())
        return usual;
    const qint64 left = m_deadline.remainingTime();
    return static_cast<int>(std::clamp<qint64>(left, 1, usual));
}

void BusReportService::report(const ReportTexts& texts)
{
    const QStringList addresses = busAddresses();
    if (addresses.isEmpty()) {
        m_log.error(QStringLiteral("error report not delivered: no session bus; ") +
                    describe(texts));
        return;
    }
    QString lastError;
    for (const QString& address : addresses) {
        const QString connectionName = QStringLiteral("halvorn-report-") + address;
        QDBusConnection bus = QDBusConnection::connectToBus(address, connectionName);
        if (!bus.isConnected()) {
            lastError =
                QStringLiteral("cannot connect to %1: %2").arg(address, bus.lastError().message());
            QDBusConnection::disconnectFromBus(connectionName);
            continue;
        }
        // Create a General object; the bus starts the service when nothing serves the name.
        const QDBusMessage created =
            bus.call(QDBusMessage::createMethodCall(ServiceName, QStringLiteral("/"),
                                                    QStringLiteral("Mendwell.Factory"),
                                                    QStringLiteral("Create")),
                     QDBus::Block, callTimeoutMs(60000));
        if (created.type() != QDBusMessage::ReplyMessage || created.arguments().isEmpty()) {
            lastError =
                QStringLiteral("cannot create %1: %2").arg(ServiceName, created.errorMessage());
            continue;
        }
        const QString path = created.arguments().constFirst().value<QDBusObjectPath>().path();
        QDBusMessage call = QDBusMessage::createMethodCall(
            ServiceName, path, QStringLiteral("Mendwell.General"), QStringLiteral("Report"));
        call << texts.application << texts.module << texts.className << texts.procedure
             << texts.description;
        // No time-out unless a deadline is set: the call lasts as long as the user reads the
        // service's dialog.
        const QDBusMessage reply = bus.call(call, QDBus::Block, callTimeoutMs(INT_MAX));
        // Released without waiting for the answer: nothing depends on it, and should the
        // message not go out before the program ends, the object goes with the connection.
        bus.send(QDBusMessage::createMethodCall(
            ServiceName, path, QStringLiteral("Mendwell.General"), QStringLiteral("Release")));
        if (reply.type() == QDBusMessage::ReplyMessage)
            return;
        m_log.error(
            QStringLiteral("error report failed in the service: %1; ").arg(reply.errorMessage()) +
            describe(texts));
        return;
    }
    m_log.error(QStringLiteral("error report not delivered: %1; ").arg(lastError) +
                describe(texts));
}

} // namespace halvorn
