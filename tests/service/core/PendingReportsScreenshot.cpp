// pending-reports-screenshot <folder>: the pending-reports window as CheckReports shows it,
// over a store of its own (temporary folder, three records, nothing sent), saved as
// <folder>/pending-reports.png, then with its options panel shown ("Não enviar") as
// <folder>/pending-reports-options.png. Used by scripts/screenshot-pending-reports.sh under a
// virtual X server.
#include "platform/Clock.h"
#include "platform/SuiteLook.h"
#include "service/core/CheckReports.h"
#include "service/core/ReportStore.h"
#include "service/transmission/frmCheck.h"

#include "platform/Socket.h"
#include "platform/Timer.h"
#include "support/Recorders.h"
#include "support/ScreenGrab.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

using namespace halvorn;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    useSuiteLook(app);
    if (argc != 2) {
        std::fprintf(stderr, "usage: pending-reports-screenshot <folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);

    QTemporaryDir base;
    SystemClock clock;
    test::RecordingMessageBox boxes;
    test::RecordingLog log;
    ReportStore store([&] { return base.path(); }, boxes, log, clock);
    for (int i = 1; i <= 3; ++i)
        store.append({QStringLiteral("Halvorn Software"), QStringLiteral("Vorlan"),
                      QStringLiteral("Main"), QStringLiteral("Main"),
                      QStringLiteral("Description = Router Says: Bad login %1").arg(i)});

    frmCheck* window = nullptr;
    CheckReports(store, [&](qsizetype lines) -> QWidget* {
        window = new frmCheck(
            store, new QtSocket, new QtTimer, clock, boxes,
            {QStringLiteral("127.0.0.1"), QStringLiteral("2003")},
            [] { return QStringLiteral("user"); }, {}, log);
        window->ProgressBar1->setMaximum(static_cast<int>(lines));
        return window;
    });
    if (!window)
        return 1;
    int status = 0;
    const auto save = [&](const QString& name) {
        if (!test::grabWithFrame(window).save(QDir(out).filePath(name), "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
            status = 1;
        }
    };
    // Once the window has been laid out and painted, take it; then the options panel.
    QTimer::singleShot(1000, window, [&] {
        save(QStringLiteral("pending-reports.png"));
        window->Command2_Click(); // "Não enviar"
        QTimer::singleShot(300, window, [&] {
            save(QStringLiteral("pending-reports-options.png"));
            app.quit();
        });
    });
    app.exec();
    return status;
}
