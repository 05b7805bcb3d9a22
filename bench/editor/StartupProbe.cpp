// vorlanset-startup-probe: Vorlanset's own start-up (the same objects wired the same way),
// which prints "shown <steady-clock ns> <peak RSS KiB>" once the dialog has been painted
// for the first time, and ends. bench_vorlanset_startup runs it as a cold process.
#include "editor/VorlansetServices.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>

namespace {

class FirstPaint final : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            // Report after this paint has finished.
            QTimer::singleShot(0, watched, [] {
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
                rusage usage{};
                getrusage(RUSAGE_SELF, &usage);
                std::printf("shown %lld %ld\n", static_cast<long long>(ns), usage.ru_maxrss);
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return false;
    }

private:
    bool m_seen = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vorlanset"));
    halvorn::VorlansetServices services;
    FirstPaint probe;
    services.showDialog()->installEventFilter(&probe);
    return app.exec();
}
