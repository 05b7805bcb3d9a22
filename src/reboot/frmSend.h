#pragma once
#include <QObject>
#include <QString>

namespace halvorn {

class EventPump;
struct Failure;
class ReportService;
class Socket;
class SystemLog;
class Timer;

// What the dialogue window works with, all owned outside it (real ones in main.cpp,
// fakes in tests).
struct frmSendParts
{
    Socket& Winsock1;
    Timer& quietTimer;   // TimerPASSWORD(0): restarted with 5000 ms on every data arrival
    Timer& overallTimer; // TimerPASSWORD(1): 60000 ms from loading, ends the dialogue
    EventPump& pump;     // "let pending events run"
    ReportService& reports;
    SystemLog& log;
};

// The hidden window of the reboot client: it answers the router's telnet console prompts
// (account, password, command prompt) after 5 s of silence each, sends "sys reboot" and
// unloads itself; unloading ends the program.
class frmSend final : public QObject
{
    Q_OBJECT
public:
    static constexpr int QuietIntervalMs = 5000;
    static constexpr int OverallTimeoutMs = 60000;
    // ReplyBuffer keeps only the most recent bytes received, so a peer that never stops
    // talking cannot make it grow without bound.
    static constexpr qsizetype ReplyBufferLimit = 64 * 1024;

    frmSend(const frmSendParts& parts, QString routerPassword, QObject* parent = nullptr);
    ~frmSend() override;

    // Loads the window without showing it: the quiet timer is enabled with interval 0 (no
    // ticks) and the overall time-out starts (`overallTimeoutMs`: what is left of the run's
    // 60 s when loading comes later than the run's start).
    void Load(int overallTimeoutMs = OverallTimeoutMs);
    // Unloads the window (runs Form_Unload once, stops both timers, emits unloaded()).
    void Unload();
    bool isLoaded() const { return m_loaded; }

    const QString& ReplyBuffer() const { return m_replyBuffer; }

    // The window's event handlers; connected to the socket's and timers' signals by Load().
    void Winsock1_DataArrival(int bytesTotal);
    void TimerPASSWORD_Timer(int index);
    void Winsock1_Error(int number, const QString& description);
    void Form_Unload();

signals:
    void unloaded();

private:
    void appendReply(const QString& text);
    void noteTrimmed();
    void clearReply();
    void send(const QString& text, const QString& what);
    void handlerFailed(const Failure& failure);
    void tick();

    frmSendParts m_parts;
    QString m_routerPassword;
    QString m_replyBuffer;
    bool m_loaded = false;
    bool m_unloading = false;
    bool m_replyTrimmed = false; // warned once per run
    bool m_headCut = false;      // the start of what ReplyBuffer holds now was dropped
};

} // namespace halvorn
