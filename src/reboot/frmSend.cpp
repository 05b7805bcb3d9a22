/*
 * Drives the router console dialogue. Load() connects the socket and both timers. Each data
 * arrival appends to a bounded ReplyBuffer and restarts the quiet timer. Each quiet tick looks for
 * a known prompt in the buffer and answers it. The overall time-out, a socket error, the echoed
 * reboot command, a "Bad" answer or an unknown reply end the dialogue through Unload(). Unload()
 * closes the connection, stops and disconnects everything and emits unloaded(). m_loaded makes
 * late handlers do nothing, and m_unloading makes an Unload() reached again during unloading
 * return at once.
 */
#include "frmSend.h"

#include "ReplyText.h"

#include "platform/EventPump.h"
#include "platform/Failure.h"
#include "platform/Socket.h"
#include "platform/SystemLog.h"
#include "platform/TextCodec.h"
#include "platform/Timer.h"
#include "report_client/ReportClient.h"

#include <algorithm>

namespace halvorn {
namespace {

const QByteArray LineEnd = QByteArrayLiteral("\r\n");
const QString AccountName = QStringLiteral("admin");
const QString RebootCommand = QStringLiteral("sys reboot");

// The match ignores case, so "Password:" and "PASSWORD" both count.
bool holds(const QString& buffer, const QString& marker)
{
    return buffer.contains(marker, Qt::CaseInsensitive);
}

} // namespace

frmSend::frmSend(const frmSendParts& parts, QString routerPassword, QObject* parent)
    : QObject(parent), m_parts(parts), m_routerPassword(std::move(routerPassword))
{
}

frmSend::~frmSend()
{
    // Whoever destroys a loaded window unloads it first, so the socket is left as unloading
    // leaves it; no signal is emitted from here.
    if (m_loaded) {
        m_unloading = true;
        Form_Unload();
        m_parts.quietTimer.stop();
        m_parts.overallTimer.stop();
    }
}

void frmSend::Load(int overallTimeoutMs)
{
    // A second Load() is ignored, so signals are never connected twice.
    if (m_loaded)
        return;
    m_loaded = true;
    connect(&m_parts.Winsock1, &Socket::dataArrival, this, &frmSend::Winsock1_DataArrival);
    connect(&m_parts.Winsock1, &Socket::error, this, &frmSend::Winsock1_Error);
    connect(&m_parts.quietTimer, &Timer::timeout, this, [this] { TimerPASSWORD_Timer(0); });
    connect(&m_parts.overallTimer, &Timer::timeout, this, [this] { TimerPASSWORD_Timer(1); });
    // The quiet timer is enabled but, with interval 0, does not tick before data arrives.
    m_parts.quietTimer.start(0);
    // The clamp turns an already spent deadline into 1 ms, so the time-out fires at once, and caps
    // anything longer at 60 s. For example, -5 becomes 1 and 90000 becomes 60000.
    m_parts.overallTimer.start(std::clamp(overallTimeoutMs, 1, OverallTimeoutMs));
}

void frmSend::Unload()
{
    if (!m_loaded || m_unloading)
        return;
    m_unloading = true;
    Form_Unload();
    m_parts.quietTimer.stop();
    m_parts.overallTimer.stop();
    // Disconnecting here, together with m_loaded, keeps signals still queued from reaching the
    // handlers.
    disconnect(&m_parts.Winsock1, nullptr, this, nullptr);
    disconnect(&m_parts.quietTimer, nullptr, this, nullptr);
    disconnect(&m_parts.overallTimer, nullptr, this, nullptr);
    m_loaded = false;
    m_unloading = false;
    m_parts.log.info(QStringLiteral("finished"));
    emit unloaded();
}

void frmSend::Winsock1_DataArrival(int bytesTotal)
{
    if (!m_loaded)
        return;
    try {
        // A non-positive count is read as 0.
        const QByteArray bytes = m_parts.Winsock1.read(bytesTotal > 0 ? bytesTotal : 0);
        // One byte is one character in the code page, so only the part of the arrival that
        // ReplyBuffer can keep is worth converting.
        if (bytes.size() > ReplyBufferLimit)
            noteTrimmed();
        appendReply(fromAnsi(ReplyText::tail(bytes, ReplyBufferLimit)));
        // Every arrival restarts the 5 s of silence the next decision waits for.
        m_parts.quietTimer.stop();
        m_parts.quietTimer.start(QuietIntervalMs);
    } catch (const Failure& failure) {
        handlerFailed(failure);
    }
}

void frmSend::TimerPASSWORD_Timer(int index)
{
    if (!m_loaded)
        return;
    try {
        // Index 0 is the quiet timer and index 1 is the overall time-out, mirroring
        // TimerPASSWORD(0) and TimerPASSWORD(1).
        if (index == 0) {
            tick();
        } else {
            m_parts.log.warning(QStringLiteral("time-out: no reboot within %1 s, giving up")
                                    .arg(OverallTimeoutMs / 1000));
            Unload();
        }
    } catch (const Failure& failure) {
        handlerFailed(failure);
    }
}

void frmSend::Winsock1_Error(int number, const QString& description)
{
    if (!m_loaded)
        return;
    m_parts.log.error(
        QStringLiteral("socket error %1: %2; reporting it").arg(number).arg(description));
    reportDirect(m_parts.reports, Reporters::vorlan(), QStringLiteral("Main"),
                 messageText(MessageForm::Long, number, description));
    Unload();
}

void frmSend::Form_Unload()
{
    try {
        // A close failure is logged and reported, not rethrown, so the caller's unloading still
        // stops the timers.
        if (m_parts.Winsock1.state() == SocketState::Connected) {
            m_parts.Winsock1.close();
            m_parts.log.info(QStringLiteral("connection closed"));
        }
    } catch (const Failure& failure) {
        m_parts.log.error(QStringLiteral("closing the connection failed: error %1: %2")
                              .arg(failure.number)
                              .arg(failure.description));
        reportFailure(m_parts.reports, Reporters::vorlan(), QStringLiteral("Main"), failure);
    }
}

void frmSend::appendReply(const QString& text)
{
    m_replyBuffer += text;
    // For example, a buffer of 65000 characters plus 1000 more gives 66000; the first 464 are
    // removed, leaving the latest 65536.
    if (m_replyBuffer.size() > ReplyBufferLimit) {
        noteTrimmed();
        m_replyBuffer.remove(0, m_replyBuffer.size() - ReplyBufferLimit);
    }
}

void frmSend::noteTrimmed()
{
    // The warning appears once per object, but m_headCut is set every time because it describes
    // the buffer's current content.
    if (!m_replyTrimmed)
        m_parts.log.warning(QStringLiteral("the router keeps talking: keeping only the "
                                           "most recent %1 bytes of its reply")
                                .arg(ReplyBufferLimit));
    m_replyTrimmed = true;
    m_headCut = true;
}

void frmSend::clearReply()
{
    m_replyBuffer.clear();
    // m_replyTrimmed stays set, which keeps the trim warning to one per run.
    m_headCut = false;
}

void frmSend::send(const QString& text, const QString& what)
{
    // The CR LF is appended here, so sending RebootCommand yields exactly the bytes
    // RebootCommandWatch counts.
    m_parts.Winsock1.send(toAnsi(text) + LineEnd);
    m_parts.log.info(QStringLiteral("sent %1").arg(what));
}

void frmSend::handlerFailed(const Failure& failure)
{
    // Other failures are logged and reported, but the dialogue goes on until the overall time-out
    // or another end.
    if (failure.number == SocketError::WrongState) {
        // Typically a send after the router closed the connection: nothing more to say.
        m_parts.log.warning(
            QStringLiteral("connection not open (error %1): ending").arg(failure.number));
        Unload();
        return;
    }
    m_parts.log.error(QStringLiteral("error %1: %2").arg(failure.number).arg(failure.description));
    reportFailure(m_parts.reports, Reporters::vorlan(), QStringLiteral("Main"), failure);
}

void frmSend::tick()
{
    // A quiet tick with nothing received decides nothing; the periodic timer tries again 5 s
    // later. The order of the tests below decides which answer wins: a reply holding both
    // "password" and ">" gets the password.
    if (m_replyBuffer.isEmpty())
        return;
    // A window unloaded while pending events ran (the time-out, a socket error) sends
    // nothing more.
    if (holds(m_replyBuffer, QStringLiteral("password"))) {
        m_parts.log.info(QStringLiteral("router asks for the password"));
        // The buffer is cleared before pending events run, so data arriving meanwhile starts the
        // next decision afresh.
        clearReply();
        m_parts.pump.letPendingEventsRun();
        if (!m_loaded)
            return;
        send(m_routerPassword, QStringLiteral("the password"));
    } else if (holds(m_replyBuffer, QStringLiteral("account"))) {
        m_parts.log.info(QStringLiteral("router asks for the account"));
        clearReply();
        m_parts.pump.letPendingEventsRun();
        if (!m_loaded)
            return;
        send(AccountName, QStringLiteral("the account name \"%1\"").arg(AccountName));
        m_parts.pump.letPendingEventsRun();
    } else if (holds(m_replyBuffer, QStringLiteral(">"))) {
        m_parts.log.info(QStringLiteral("router shows its command prompt"));
        m_parts.pump.letPendingEventsRun();
        if (!m_loaded)
            return;
        send(RebootCommand, QStringLiteral("\"%1\"").arg(RebootCommand));
        clearReply();
    } else if (holds(m_replyBuffer, RebootCommand)) {
        m_parts.log.info(
            QStringLiteral("router echoed \"%1\": reboot under way").arg(RebootCommand));
        m_parts.pump.letPendingEventsRun();
        // The watched socket has already recorded the reboot line when it was sent, so this only
        // ends the dialogue.
        Unload();
    } else if (holds(m_replyBuffer, QStringLiteral("Bad"))) {
        m_parts.log.error(QStringLiteral("router answered \"Bad\"; reporting it"));
        m_parts.Winsock1.close();
        // A router that echoes what it was sent would otherwise put the password into the
        // report, and from there into logs and the shared store.
        reportDirect(m_parts.reports, Reporters::vorlan(), QStringLiteral("Main"),
                     QStringLiteral("Description = Router Says: ") +
                         ReplyText::masked(m_replyBuffer, m_routerPassword, m_headCut));
        clearReply();
        Unload();
    } else {
        m_parts.log.warning(QStringLiteral("router's reply holds no known prompt: ending"));
        // Ending here leaves the exit status to depend on whether the reboot line was ever sent.
        Unload();
    }
}

} // namespace halvorn
