#include "modMain.h"

#include "platform/Failure.h"
#include "platform/Socket.h"
#include "platform/SystemLog.h"
#include "report_client/ReportClient.h"
#include "settings/DraytekDb.h"
#include "settings/modEncriptSerial.h"

#include <algorithm>

namespace halvorn {
namespace {
const QString TelnetPort = QStringLiteral("23");
}

modMain::modMain(QString programFolder, modEncriptSerial& cipher, const frmSendParts& parts)
    : m_programFolder(std::move(programFolder)), m_cipher(cipher), m_parts(parts)
{
}

modMain::~modMain() = default;

frmSend* modMain::Main()
{
    SystemLog& log = m_parts.log;
    try {
        const DraytekDb settings = DraytekDb::inFolder(m_programFolder);
        if (!settings.exists()) {
            log.info(QStringLiteral("no settings file %1: nothing to do").arg(settings.path()));
            return nullptr;
        }
        // The client uses lines 1 and 2; the hour and any further lines are read and ignored.
        const QStringList lines = settings.readLines(2);
        if (!lines.isEmpty())
            m_routerIP = lines.at(0);
        if (lines.size() >= 2)
            m_routerPassword = m_cipher.DencriptSerial(lines.at(1));
        log.info(QStringLiteral("settings read from %1: router \"%2\", password %3")
                     .arg(settings.path(), m_routerIP,
                          m_routerPassword.isEmpty() ? QStringLiteral("missing")
                                                     : QStringLiteral("present")));
        if (m_routerPassword.isEmpty() || m_routerIP.isEmpty()) {
            log.info(QStringLiteral("no router address or password: nothing to do"));
            return nullptr;
        }
        m_form = std::make_unique<frmSend>(m_parts, m_routerPassword);
        m_form->Load(m_runDeadline.isForever()
                         ? frmSend::OverallTimeoutMs
                         : static_cast<int>(std::min<qint64>(m_runDeadline.remainingTime(),
                                                             frmSend::OverallTimeoutMs)));
        log.info(QStringLiteral("connecting to %1 port %2").arg(m_routerIP, TelnetPort));
        m_parts.Winsock1.connectToHost(m_routerIP, TelnetPort);
    } catch (const Failure& failure) {
        if (failure.number == DraytekDb::NotARegularFile && !m_form) {
            // A FIFO or a device in place of the settings file is no settings file: nothing
            // to connect to and nothing the maker could act on.
            log.error(failure.description + QStringLiteral(": nothing to do"));
            return nullptr;
        }
        log.error(QStringLiteral("start-up failed: error %1: %2")
                      .arg(failure.number)
                      .arg(failure.description));
        reportFailure(m_parts.reports, Reporters::vorlan(), QStringLiteral("Main"), failure);
    }
    return m_form.get();
}

} // namespace halvorn
