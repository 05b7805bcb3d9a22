#include "ReportDelivery.h"

#include "platform/Clock.h"
#include "platform/Failure.h"
#include "platform/Socket.h"
#include "platform/TextCodec.h"
#include "platform/Timer.h"

#include <algorithm>
#include <limits>

namespace halvorn {

namespace {
// What the server sends is taken off the socket in pieces of this size (bytes) and dropped.
constexpr qint64 DiscardChunk = 4096;
} // namespace

ReportDelivery::ReportDelivery(Socket* socket, Timer* timer, const Clock& clock, QObject* parent)
    : QObject(parent), m_socket(socket), m_timer(timer), m_clock(clock)
{
    m_socket->setParent(this);
    m_timer->setParent(this);
    connect(m_socket, &Socket::connected, this, &ReportDelivery::check);
    connect(m_socket, &Socket::error, this, &ReportDelivery::check);
    connect(m_socket, &Socket::sendComplete, this, &ReportDelivery::check);
    connect(m_socket, &Socket::peerClosed, this, &ReportDelivery::check);
    connect(m_socket, &Socket::dataArrival, this, [this] {
        while (!m_socket->read(DiscardChunk).isEmpty()) {
        }
        check();
    });
    connect(m_timer, &Timer::timeout, this, &ReportDelivery::timedOut);
}

void ReportDelivery::open(const ReportServerEndpoint& server)
{
    begin(State::Connecting);
    try {
        m_socket->connectToHost(server.host, server.port);
    } catch (const Failure&) {
        fail(); // turned down outright: a connection that did not come
        return;
    }
    m_start = m_clock.now();
    check();
}

void ReportDelivery::send(const QString& message, qint64 pauseMs)
{
    begin(State::Sending);
    m_pauseMs = pauseMs;
    try {
        m_socket->send(toAnsi(message));
    } catch (const Failure&) {
        fail(); // the connection is no longer open
        return;
    }
    m_start = m_clock.now();
    check();
}

void ReportDelivery::close()
{
    m_timer->stop();
    m_state = State::Closed;
    m_socket->close();
}

void ReportDelivery::begin(State state)
{
    m_timer->stop();
    m_state = state;
    m_pauseMs = 0;
    m_pauseOver = false;
    m_limitOver = false;
}

bool ReportDelivery::passed(qint64 ms) const
{
    return m_start.msecsTo(m_clock.now()) > ms;
}

// Arms the timer for what is left until more than `ms` have passed since the step began.
void ReportDelivery::armFor(qint64 ms, bool pause)
{
    const qint64 left = ms - m_start.msecsTo(m_clock.now()) + 1;
    m_armedForPause = pause;
    m_timer->start(static_cast<int>(std::clamp<qint64>(left, 1, std::numeric_limits<int>::max())));
}

// The timer ran for the whole time that was left: that deadline has passed, even if the wall
// clock was set back meanwhile.
void ReportDelivery::timedOut()
{
    m_timer->stop();
    (m_armedForPause ? m_pauseOver : m_limitOver) = true;
    check();
}

void ReportDelivery::check()
{
    m_pauseOver = m_pauseOver || m_pauseMs <= 0 || passed(m_pauseMs);
    m_limitOver = m_limitOver || passed(ReportServerLimitMs);

    if (m_state == State::Connecting) {
        if (m_socket->state() == SocketState::Connected) {
            m_timer->stop();
            m_state = State::Connected;
            emit connected();
        } else if (m_limitOver) {
            fail();
        } else if (!m_timer->isActive()) {
            armFor(ReportServerLimitMs, false);
        }
        return;
    }
    if (m_state != State::Sending)
        return;

    // An orderly close by the peer after the bytes were taken is no failure; an error or a
    // reset is, even if it leaves nothing queued.
    const int state = m_socket->state();
    if (state != SocketState::Connected && state != SocketState::Closing) {
        fail();
        return;
    }
    if (m_socket->bytesToWrite() == 0 && m_pauseOver) {
        m_timer->stop();
        m_state = State::Connected;
        emit written();
    } else if (m_limitOver) {
        fail();
    } else if (!m_timer->isActive()) {
        // The pause first, then the limit on the write: one timer serves both.
        if (m_pauseOver)
            armFor(ReportServerLimitMs, false);
        else
            armFor(m_pauseMs, true);
    }
}

void ReportDelivery::fail()
{
    m_timer->stop();
    m_state = State::Failed;
    emit failed();
}

} // namespace halvorn
