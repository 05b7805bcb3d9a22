// Vorlan: restarts the router once a day, started by the scheduler without arguments.
// Only wires the real socket, timers, event pump, report service and system log to the
// start-up procedure; everything that decides lives in modMain, frmSend and
// VorlanCommandLine.
#include "RebootCommandWatch.h"
#include "VorlanCommandLine.h"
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
#include <cstdio>

int main(int argc, char** argv)
{
    // Read before anything else: asking for help must never reach the router.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const halvorn::VorlanCommandLine commandLine(arguments);
    if (commandLine.action() != halvorn::VorlanCommandLine::Action::Restart) {
        const bool wrong = commandLine.action() == halvorn::VorlanCommandLine::Action::Wrong;
        std::fputs(commandLine.text().toLocal8Bit().constData(), wrong ? stderr : stdout);
        return commandLine.exitStatus();
    }
    // The whole run, settings and report call included, has the dialogue's 60 s.
    const QDeadlineTimer runDeadline(halvorn::frmSend::OverallTimeoutMs);

    QCoreApplication app(argc, argv);
    halvorn::Syslog log("Vorlan");
    halvorn::BusReportService reports(log);
    reports.setDeadline(runDeadline);
    halvorn::MachineSerial volumes;
    halvorn::modEncriptSerial cipher(volumes, reports);
    halvorn::QtSocket socket;
    halvorn::RebootCommandWatch router(socket);
    halvorn::QtTimer quietTimer;
    halvorn::QtTimer overallTimer;
    halvorn::QtEventPump pump;
    halvorn::modMain program(halvorn::executableFolder(), cipher,
                             {router, quietTimer, overallTimer, pump, reports, log});
    program.setRunDeadline(runDeadline);

    halvorn::frmSend* form = program.Main();
    if (!form || !form->isLoaded())
        return halvorn::VorlanCommandLine::exitStatusAfterRun(router.rebootSent());
    QObject::connect(form, &halvorn::frmSend::unloaded, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    app.exec();
    return halvorn::VorlanCommandLine::exitStatusAfterRun(router.rebootSent());
}
