#include "ConnectionProcedure.h"

#include "platform/Clock.h"
#include "platform/Socket.h"
#include "platform/Timer.h"

#include <QEventLoop>
#include <QPointer>

#include <algorithm>
#include <limits>

namespace halvorn {

bool waitOnSocket(Socket& socket, Timer& timer, const Clock& clock, const QDateTime& start,
                  qint64 limitMs, const std::function<bool()>& done)
{
    if (done())
        return true;

    QPointer<Socket> socketAlive(&socket);
    QPointer<Timer> timerAlive(&timer);
    QEventLoop loop;

    // Arms the timer for the time left by the clock, one millisecond past the limit, since
    // the wait goes on while the elapsed time is at most the limit.
    const auto arm = [&] {
        const qint64 elapsed = start.msecsTo(clock.now());
        const qint64 left =
            std::clamp<qint64>(limitMs - elapsed + 1, 1, std::numeric_limits<int>::max());
        timer.start(static_cast<int>(left));
    };
    const auto check = [&] {
        if (!socketAlive || !timerAlive) {
            loop.quit();
            return;
        }
        if (done() || start.msecsTo(clock.now()) > limitMs)
            loop.quit();
    };

    // Every link has the loop as its context, so it ends with this call.
    QObject::connect(&socket, &Socket::connected, &loop, check);
    QObject::connect(&socket, &Socket::error, &loop, check);
    QObject::connect(&socket, &Socket::sendComplete, &loop, check);
    QObject::connect(&socket, &Socket::dataArrival, &loop, check);
    QObject::connect(&socket, &QObject::destroyed, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QObject::destroyed, &loop, &QEventLoop::quit);
    // The timer ran for the whole time left: the limit has passed, even if the wall clock
    // was set back meanwhile.
    QObject::connect(&timer, &Timer::timeout, &loop, &QEventLoop::quit);
    arm();
    loop.exec();

    if (!socketAlive || !timerAlive)
        return false;
    timer.stop();
    return done();
}

bool connectToReportServer(Socket& socket, const ReportServerEndpoint& server, Timer& timer,
                           const Clock& clock, QDateTime* start)
{
    socket.connectToHost(server.host, server.port);
    const QDateTime begun = clock.now();
    if (start)
        *start = begun;
    QPointer<Socket> alive(&socket);
    const bool connected = waitOnSocket(socket, timer, clock, begun, ReportServerLimitMs, [&] {
        return alive && socket.state() == SocketState::Connected;
    });
    return connected && alive && socket.state() == SocketState::Connected;
}

bool waitUntilWritten(Socket& socket, Timer& timer, const Clock& clock, const QDateTime& start,
                      qint64 limitMs)
{
    QPointer<Socket> alive(&socket);
    // An orderly close by the peer (state 8) after the bytes were taken is no failure; an
    // error or a reset is, even if it leaves nothing queued.
    const auto holding = [&] {
        const int state = socket.state();
        return state == SocketState::Connected || state == SocketState::Closing;
    };
    const auto written = [&] { return alive && holding() && socket.bytesToWrite() == 0; };
    waitOnSocket(socket, timer, clock, start, limitMs,
                 [&] { return !alive || written() || !holding(); });
    return written();
}

} // namespace halvorn
