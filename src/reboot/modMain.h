#pragma once
#include "frmSend.h"

#include <QDeadlineTimer>
#include <QString>
#include <memory>

namespace halvorn {

class modEncriptSerial;

// Start-up of the reboot client: reads Draytek.db from the program's folder, deciphers the
// password, loads frmSend and asks its socket to connect to port 23 of the router.
class modMain
{
public:
    modMain(QString programFolder, modEncriptSerial& cipher, const frmSendParts& parts);
    ~modMain();

    // Runs once. Returns the loaded window, or nullptr when the program has nothing to do
    // (no settings file, an empty address or password, or a failure before loading); with
    // a window the program runs until it emits unloaded(). Failures are reported, not
    // thrown.
    frmSend* Main();

    // The run's 60 s, started before anything else: the window's overall time-out gets
    // what is left of it when it loads.
    void setRunDeadline(QDeadlineTimer deadline) { m_runDeadline = deadline; }

    const QString& RouterIP() const { return m_routerIP; }
    frmSend* form() const { return m_form.get(); }

private:
    QString m_programFolder;
    modEncriptSerial& m_cipher;
    frmSendParts m_parts;
    QString m_routerIP;
    QString m_routerPassword; // RouterPassword: kept only for frmSend, never logged
    std::unique_ptr<frmSend> m_form;
    QDeadlineTimer m_runDeadline{QDeadlineTimer::Forever};
};

} // namespace halvorn
