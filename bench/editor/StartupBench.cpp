// bench_vorlanset_startup [runs]: cold start of Vorlanset to its dialog shown, under the
// offscreen platform, and the peak resident memory at that moment. Each run starts
// vorlanset-startup-probe as a new process; the time runs from just before the start to
// the probe's first finished paint (both read the same steady clock).
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const QString probe =
        QCoreApplication::applicationDirPath() + QStringLiteral("/vorlanset-startup-probe");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    std::vector<double> ms;
    long peakKiB = 0;
    for (int i = 0; i < runs + 1; ++i) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::SeparateChannels);
        const auto start = std::chrono::steady_clock::now();
        p.start(probe, {});
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            std::fprintf(stderr, "probe failed: %s\n%s\n", qPrintable(p.errorString()),
                         p.readAllStandardError().constData());
            return 1;
        }
        long long shownNs = 0;
        long rss = 0;
        if (std::sscanf(p.readAllStandardOutput().constData(), "shown %lld %ld", &shownNs, &rss) !=
            2) {
            std::fprintf(stderr, "probe said nothing\n");
            return 1;
        }
        if (i == 0)
            continue; // the first run warms the page cache; not counted
        const auto startNs =
            std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
        ms.push_back((shownNs - startNs) / 1e6);
        peakKiB = std::max(peakKiB, rss);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("Vorlanset start to dialog shown (offscreen), %d runs: median %.1f ms, "
                "min %.1f ms, max %.1f ms; peak RSS %.1f MiB\n",
                runs, ms[ms.size() / 2], ms.front(), ms.back(), peakKiB / 1024.0);
    return 0;
}
