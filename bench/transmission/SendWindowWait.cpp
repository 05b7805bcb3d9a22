// CPU time the service uses while the send window waits the full 30 s for a connection
// that never comes. The report server is a loopback listener whose accept queue is full:
// the kernel drops the window's connection request, so the socket stays "connecting" for
// the whole wait, with no packet leaving the machine.
#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "platform/Socket.h"
#include "platform/Timer.h"
#include "service/transmission/frmEnviar.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

class CountingMessageBox final : public halvorn::MessageBox
{
public:
    void show(const QString& text, const QString&, Icon, std::function<void()> closed) override
    {
        last = text;
        if (closed)
            closed();
        QCoreApplication::quit();
    }
    QString last;
};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A listener on 127.0.0.1 with a backlog of 0 whose queue is filled by connections nobody
// accepts. Returns its port, or 0.
quint16 fullListener(int& listener, std::vector<int>& fillers)
{
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, 0) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    for (int i = 0; i < 4; ++i) {
        const int filler = socket(AF_INET, SOCK_STREAM, 0);
        fcntl(filler, F_SETFL, O_NONBLOCK);
        connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(filler);
    }
    // The first filler's handshake completes into the queue, which is then full (backlog 0
    // holds one connection); wait for it, at most 5 s.
    pollfd first{fillers.front(), POLLOUT, 0};
    if (poll(&first, 1, 5'000) != 1)
        return 0;
    return ntohs(address.sin_port);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    int listener = -1;
    std::vector<int> fillers;
    const quint16 port = fullListener(listener, fillers);
    if (port == 0) {
        std::perror("listener");
        return 1;
    }

    halvorn::SystemClock clock;
    CountingMessageBox box;
    auto* window =
        new halvorn::frmEnviar(new halvorn::QtSocket, new halvorn::QtTimer, new halvorn::QtTimer,
                               clock, box, {QStringLiteral("127.0.0.1"), QString::number(port)});
    window->StrEnviar = QStringLiteral("2026-12-09 06:00:00#bench#a#m#c#p#d#");
    window->show();
    QCoreApplication::processEvents();

    QElapsedTimer wall;
    const double cpuBefore = cpuSeconds();
    wall.start();
    window->Command2_Click(); // starts the attempt; its box ends the event loop
    QCoreApplication::exec();
    const double cpu = cpuSeconds() - cpuBefore;
    const double seconds = wall.elapsed() / 1000.0;
    const bool failed = !window->blOK && box.last.startsWith(QStringLiteral("Não foi possível"));
    delete window;

    std::printf("send window wait: %.2f s wall, %.3f s CPU (user+sys), outcome %s\n", seconds, cpu,
                failed ? "failure box" : "UNEXPECTED");
    for (const int filler : fillers)
        close(filler);
    close(listener);
    return failed && seconds >= 30.0 ? 0 : 1;
}
