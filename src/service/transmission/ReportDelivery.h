#pragma once
#include "service/transmission/ReportServer.h"

#include <QDateTime>
#include <QObject>
#include <QString>

namespace halvorn {

class Clock;
class Socket;
class Timer;

// How long the report server may take to accept a connection, and to take a message once
// it is connected: 30 s each, counted on the injected clock.
inline constexpr qint64 ReportServerLimitMs = 30'000;
// The pause after each message of a multi-report send, the pacing the server expects: more
// than 1.2 s by the clock.
inline constexpr qint64 PacingMs = 1'200;

// One connection to the report server, the only way the service delivers reports. It never
// blocks and never runs an event loop of its own: every step is started by a call and ended
// by a signal, moved on by the socket's signals and one timer, so the process sleeps while
// it waits and the windows above it only map its signals to their labels and buttons.
//
//   open(server)         Connecting; connected() once the socket is connected (state 7), or
//                        failed() when more than 30 s have passed without it. A refused or
//                        unresolvable connection is known as such only when the 30 s are
//                        over; a connect the socket turns down outright fails at once.
//   send(message, pause) Sending; written() once every byte has left and more than `pause`
//                        ms have passed by the clock since the write; failed() when the
//                        connection is not open, breaks before the bytes have left, or does
//                        not take them within 30 s.
//   close()              closes the socket; nothing more is signalled for what was running.
//
// failed() and connected() may be emitted before open() returns, so callers start a step as
// the last thing they do. Nothing the server sends is used: it is read and dropped in small
// pieces, so a talkative server cannot fill the memory.
//
// The delivery takes ownership of the socket and the timer (they become its children).
class ReportDelivery : public QObject
{
    Q_OBJECT
public:
    enum class State { Closed, Connecting, Connected, Sending, Failed };
    Q_ENUM(State)

    ReportDelivery(Socket* socket, Timer* timer, const Clock& clock, QObject* parent = nullptr);

    void open(const ReportServerEndpoint& server);
    void send(const QString& message, qint64 pauseMs = 0);
    void close();

    State state() const { return m_state; }
    Socket& socket() const { return *m_socket; }

signals:
    void connected();
    void written();
    void failed();

private:
    void begin(State state);
    void check();
    void armFor(qint64 ms, bool pause);
    void timedOut();
    void fail();
    bool passed(qint64 ms) const;

    Socket* m_socket;
    Timer* m_timer;
    const Clock& m_clock;
    State m_state = State::Closed;
    QDateTime m_start;            // when the running step began
    qint64 m_pauseMs = 0;         // the pause the running send must last
    bool m_pauseOver = false;     // more than m_pauseMs have passed
    bool m_limitOver = false;     // more than 30 s have passed
    bool m_armedForPause = false; // the timer runs to the end of the pause (else the limit)
};

} // namespace halvorn
