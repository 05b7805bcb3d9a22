// Vorlanset: the settings editor of Vorlan. Only wires the dialog to the machine's services.
#include "CrontabScheduler.h"
#include "modCode.h"
#include "platform/ExecutableFolder.h"
#include "platform/QtMessageBox.h"
#include "platform/SystemLog.h"
#include "report_client/ReportClient.h"
#include "settings/MachineSerial.h"
#include "settings/modEncriptSerial.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vorlanset"));

    halvorn::Syslog log("Vorlanset");
    halvorn::BusReportService reports(log);
    halvorn::MachineSerial serial;
    halvorn::modEncriptSerial cipher(serial, reports);
    // Draytek.db and Vorlan live beside this program.
    const QString folder = halvorn::executableFolder();
    halvorn::CrontabScheduler scheduler(QStringLiteral("crontab"),
                                        folder + QStringLiteral("/Vorlan"));
    halvorn::QtMessageBox messages;

    halvorn::frmMain* form = halvorn::modCode::Main({folder, cipher, scheduler, messages, reports});
    messages.setParent(form);
    return app.exec();
}
