// The one delivery path under fake time and a fake socket: the limits and the pause hold by
// the clock, and a clock set back cannot stretch a wait past its timer.
#include "service/transmission/ReportDelivery.h"

#include "support/FakeSocket.h"
#include "support/FakeTime.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace halvorn {
namespace {

using test::FakeSocket;
using test::FakeTime;

// Only the fake socket receives this host, so it is compared and never resolved.
const ReportServerEndpoint Server{QStringLiteral("sink.invalid"), QStringLiteral("2003")};

// Members are built in declaration order: time before the timer it creates, and delivery before
// the three spies that connect to its signals.
struct Delivery
{
    Delivery() : socket(new FakeSocket), delivery(socket, time.createTimer(), time) {}
    FakeTime time;
    FakeSocket* socket;
    ReportDelivery delivery;
    QSignalSpy connected{&delivery, &ReportDelivery::connected};
    QSignalSpy written{&delivery, &ReportDelivery::written};
    QSignalSpy failed{&delivery, &ReportDelivery::failed};
};

// The connect limit is 30,000 ms. A connection accepted at 29,999 ms counts as connected. A
// connection refused at once emits failed only at 30,001 ms, not when the refusal arrives.
TEST(ReportDelivery, ConnectsWithinThirtySecondsOrFailsJustAfter)
{
    {
        Delivery d;
        d.delivery.open(Server);
        EXPECT_EQ(d.socket->host_, Server.host);
        d.time.advance(29'999);
        d.socket->acceptConnection();
        EXPECT_EQ(d.connected.size(), 1);
        EXPECT_EQ(d.delivery.state(), ReportDelivery::State::Connected);
    }
    {
        Delivery d;
        d.delivery.open(Server);
        d.socket->fail(SocketError::ConnectionRefused, QStringLiteral("refused"));
        d.time.advance(30'000);
        EXPECT_EQ(d.failed.size(), 0) << "a refused connection counts only at the limit";
        d.time.advance(1);
        EXPECT_EQ(d.failed.size(), 1);
    }
}

// send writes the bytes at once, but emits written only after the pause has fully passed: nothing
// at PacingMs, and one signal at PacingMs plus 1.
TEST(ReportDelivery, ThePauseLastsMoreThanItsTimeByTheClock)
{
    Delivery d;
    d.delivery.open(Server);
    d.socket->acceptConnection();
    d.delivery.send(QStringLiteral("one#"), PacingMs);
    EXPECT_EQ(d.socket->sentBytes(), QByteArray("one#"));
    d.time.advance(PacingMs);
    EXPECT_EQ(d.written.size(), 0);
    d.time.advance(1);
    EXPECT_EQ(d.written.size(), 1);
    EXPECT_EQ(d.delivery.state(), ReportDelivery::State::Connected);
}

// Waits run on timers, not on differences of now(). After 10,000 ms pass and the clock goes back
// an hour, 20,001 more ms still reach the failure at 30,001 ms in total.
TEST(ReportDelivery, AClockSetBackCannotStretchAWait)
{
    Delivery d;
    d.delivery.open(Server);
    d.time.advance(10'000);
    d.time.setNow(d.time.now().addSecs(-3600)); // the wall clock jumps back an hour
    d.time.advance(20'001);
    EXPECT_EQ(d.failed.size(), 1) << "the timer ran for the whole time that was left";

    Delivery p;
    p.delivery.open(Server);
    p.socket->acceptConnection();
    // The same holds for the pause after a send.
    p.delivery.send(QStringLiteral("one#"), PacingMs);
    p.time.setNow(p.time.now().addSecs(-3600));
    p.time.advance(PacingMs + 1);
    EXPECT_EQ(p.written.size(), 1);
}

// With the socket already reset, send fails at once and puts no bytes on the socket.
TEST(ReportDelivery, ASendOnAConnectionThatIsGoneFails)
{
    Delivery d;
    d.delivery.open(Server);
    d.socket->acceptConnection();
    d.socket->fail(SocketError::ConnectionReset, QStringLiteral("reset"));
    d.delivery.send(QStringLiteral("one#"), PacingMs);
    EXPECT_EQ(d.failed.size(), 1);
    EXPECT_TRUE(d.socket->sent.isEmpty());
}

TEST(ReportDelivery, WhatTheServerSendsIsDropped)
{
    Delivery d;
    d.delivery.open(Server);
    d.socket->acceptConnection();
    // 100,000 bytes from the server are read off and discarded, leaving nothing queued as
    // incoming.
    d.socket->deliver(QByteArray(100'000, 'x'));
    EXPECT_TRUE(d.socket->incoming.isEmpty());
}

} // namespace
} // namespace halvorn
