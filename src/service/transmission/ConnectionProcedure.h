#pragma once
#include "service/transmission/ReportServer.h"

#include <QDateTime>
#include <functional>

namespace halvorn {

class Clock;
class Socket;
class Timer;

// How long an attempt to reach the report server may take, from the connect on: 30 s.
inline constexpr qint64 ReportServerLimitMs = 30'000;

// Runs the event loop until `done()` holds or more than `limitMs` have passed since `start`
// (read from `clock`), and returns done() at the end. It sleeps between events: it wakes on
// the socket's signals and on `timer`, which it arms for the time left (the timer also caps
// the wait should the wall clock be set back). It returns false at once if the socket or
// the timer is destroyed meanwhile (their owner went away). Window events keep flowing.
bool waitOnSocket(Socket& socket, Timer& timer, const Clock& clock, const QDateTime& start,
                  qint64 limitMs, const std::function<bool()>& done);

// The connection procedure: connects `socket` to `server` and waits at most 30 s for it to
// be established. True if and only if the socket is connected (state 7) at the end; a
// refused or unresolvable connection is only known as such when the 30 s are over.
// `start` receives the moment the wait began. A connect the socket rejects at once raises
// halvorn::Failure (see Socket::connectToHost).
bool connectToReportServer(Socket& socket, const ReportServerEndpoint& server, Timer& timer,
                           const Clock& clock, QDateTime* start = nullptr);

// Waits until every byte sent on the connected `socket` has been written, within the limit
// counted from `start`. True if the whole message left while the connection held.
bool waitUntilWritten(Socket& socket, Timer& timer, const Clock& clock, const QDateTime& start,
                      qint64 limitMs = ReportServerLimitMs);

} // namespace halvorn
