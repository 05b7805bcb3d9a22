#pragma once
#include "platform/Failure.h"

#include <QDeadlineTimer>
#include <QString>

namespace halvorn {

class SystemLog;

// The five texts of one error report, in the order every interface carries them.
struct ReportTexts
{
    QString application;
    QString module;
    QString className;
    QString procedure;
    QString description;

    bool operator==(const ReportTexts&) const = default;
};

// The error-report service as its clients see it. report() returns only when the service
// has finished with the report (stored it, or the user closed its windows). It never
// throws: when the service cannot be reached the client goes on as after a report.
class ReportService
{
public:
    virtual ~ReportService() = default;
    virtual void report(const ReportTexts& texts) = 0;
};

enum class MessageForm {
    Long,  // "Error Number = <n> | Description = <d>"
    Short, // "<d>"
};

// Who reports: the first three texts, the message form and whether blank descriptions are
// filtered out ("trim"). One row per program or module of the suite.
struct Reporter
{
    QString application;
    QString module;
    QString className;
    MessageForm form;
    bool trim;
};

namespace Reporters {
Reporter vorlan();         // every procedure of the reboot client
Reporter vorlanset();      // the settings dialog frmMain
Reporter encriptSerial();  // the cipher module, in both router programs
Reporter modRegistry();    // the service's registry module
Reporter modParentsForm(); // the service's parent-window disposal queue
} // namespace Reporters

// The convention's filter: numbers 0 and 3709 are never reported; with `trim`, neither is a
// description that is empty once leading and trailing spaces are removed.
bool passesFilter(int number, const QString& description, bool trim);

QString messageText(MessageForm form, int number, const QString& description);

// The error handler at the end of a procedure: filter, build the message, report.
// Returns whether a report was made.
bool reportFailure(ReportService& service, const Reporter& who, const QString& procedure,
                   int number, const QString& description);
inline bool reportFailure(ReportService& service, const Reporter& who, const QString& procedure,
                          const Failure& failure)
{
    return reportFailure(service, who, procedure, failure.number, failure.description);
}

// A report made directly, without the filter: the description is passed as given.
void reportDirect(ReportService& service, const Reporter& who, const QString& procedure,
                  const QString& description);

// The service on the D-Bus session bus: name "Mendwell.General", object "/" with
// Mendwell.Factory.Create() -> o, then Mendwell.General.Report(sssss) with no call time-out,
// then Release(). Without DBUS_SESSION_BUS_ADDRESS (a cron job) it tries
// $XDG_RUNTIME_DIR/bus, then /run/user/<uid>/bus. When no bus or service can be reached,
// or a call fails, the failure and the five texts go to the system log.
//
// A program that must end by a given moment (Vorlan, whose whole run has 60 s) sets a
// deadline: every bus call then waits at most until it, and a report that does not get
// through in time goes to the system log like an undeliverable one.
class BusReportService final : public ReportService
{
public:
    explicit BusReportService(SystemLog& log);
    void report(const ReportTexts& texts) override;

    void setDeadline(QDeadlineTimer deadline) { m_deadline = deadline; }

private:
    // The time-out of the next call, in ms: `usual`, cut to what is left before the
    // deadline (at least 1 ms, so that a call always has a bound).
    int callTimeoutMs(int usual) const;

    SystemLog& m_log;
    QDeadlineTimer m_deadline{QDeadlineTimer::Forever};
};

} // namespace halvorn
