#pragma once
#include "CrontabScheduler.h"
#include "frmMain.h"
#include "platform/QtMessageBox.h"
#include "platform/SystemLog.h"
#include "report_client/ReportClient.h"
#include "settings/MachineSerial.h"
#include "settings/modEncriptSerial.h"

#include <QString>

namespace halvorn {

// This machine's services as Vorlanset runs with them: the system log, the error-report
// service on the bus, the machine-bound cipher, the user's crontab and message boxes, with
// Draytek.db and Vorlan beside the program. Shared by the program and its start-up benchmark
// so that both wire exactly the same.
class VorlansetServices
{
public:
    VorlansetServices();
    // Creates and shows the dialog (modCode::Main); message boxes then open over it.
    frmMain* showDialog();

private:
    Syslog m_log;
    BusReportService m_reports;
    MachineSerial m_serial;
    modEncriptSerial m_cipher;
    QString m_folder;
    CrontabScheduler m_scheduler;
    QtMessageBox m_messages;
};

} // namespace halvorn
