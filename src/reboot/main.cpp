// Vorlan: restarts the router once a day, started by the scheduler without arguments.
// Only wires the real socket, timers, event pump, report service and system log to the
// start-up procedure; everything that decides lives in modMain and frmSend.
#include "modMain.h"
#include "platform/EventPump.h"
#include "platform/ExecutableFolder.h"
#include "platform/Socket.h"
#include "platform/SystemLog.h"
#include "platform/Timer.h"
#include "report_client/ReportClient.h"
#include "settings/MachineSerial.h"
#include "settings/modEncriptSerial.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

int main(int argc, char** argv)
{
    // The whole run, settings and report call included, has the dialogue's 60 s.
    const QDeadlineTimer runDeadline(halvorn::frmSend::OverallTimeoutMs);
    QCoreApplication app(argc, argv);
    halvorn::Syslog log("Vorlan");
    halvorn::BusReportService reports(log);
    reports.setDeadline(runDeadline);
    halvorn::MachineSerial volumes;
    halvorn::modEncriptSerial cipher(volumes, reports);
    halvorn::QtSocket socket;
    halvorn::QtTimer quietTimer;
    halvorn::QtTimer overallTimer;
    halvorn::QtEventPump pump;
    halvorn::modMain program(halvorn::executableFolder(), cipher,
                             {socket, quietTimer, overallTimer, pump, reports, log});
    program.setRunDeadline(runDeadline);

    halvorn::frmSend* form = program.Main();
    if (!form || !form->isLoaded())
        return 0; // no window loaded: the program ends here
    QObject::connect(form, &halvorn::frmSend::unloaded, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    return app.exec();
}
