// What Vorlan's exit status rests on: whether "sys reboot" was handed to a connected socket.
#include "reboot/RebootCommandWatch.h"
#include "support/FakeSocket.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace halvorn {
namespace {

using test::FakeSocket;

TEST(RebootCommandWatch, CountsOnlyTheRestartCommandTheSocketTook)
{
    FakeSocket socket;
    RebootCommandWatch watch(socket);
    QSignalSpy arrivals(&watch, &Socket::dataArrival);

    watch.connectToHost(QStringLiteral("router.invalid"), QStringLiteral("23"));
    EXPECT_EQ(socket.host_, QStringLiteral("router.invalid"));
    // Before the connection the socket refuses the send: nothing was sent.
    EXPECT_THROW(watch.send("sys reboot\r\n"), Failure);
    EXPECT_FALSE(watch.rebootSent());

    socket.acceptConnection();
    EXPECT_EQ(watch.state(), SocketState::Connected);
    socket.deliver("DrayTek> ");
    EXPECT_EQ(arrivals.count(), 1);
    EXPECT_EQ(watch.read(100), QByteArray("DrayTek> "));
    watch.send("admin\r\n");
    watch.send("sys reboot"); // not a whole line
    EXPECT_FALSE(watch.rebootSent());
    watch.send("sys reboot\r\n");
    EXPECT_TRUE(watch.rebootSent());
    EXPECT_EQ(socket.sentBytes(), QByteArray("admin\r\nsys rebootsys reboot\r\n"));
    watch.close();
    EXPECT_EQ(socket.closeCalls, 1);
}

} // namespace
} // namespace halvorn
