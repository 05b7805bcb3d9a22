/*
 * Builds the machine's services once and hands them to the dialog.
 */
#include "VorlansetServices.h"

#include "modCode.h"
#include "platform/ExecutableFolder.h"

namespace halvorn {

// Members are built in declaration order, so the log, the serial and the folder exist before the
// members built from them.
VorlansetServices::VorlansetServices()
    : m_log("Vorlanset"), m_reports(m_log), m_cipher(m_serial, m_reports),
      m_folder(executableFolder()),
      m_scheduler(QStringLiteral("crontab"), m_folder + QStringLiteral("/Vorlan"))
{
}

frmMain* VorlansetServices::showDialog()
{
    frmMain* form = modCode::Main({m_folder, m_cipher, m_scheduler, m_messages, m_reports});
    m_messages.setParent(form);
    return form;
}

} // namespace halvorn
