// notices-screenshot <folder>: shows the three connection notices as the service does (the
// reconnect notice three dots into its animation, under fake time) and saves each rendered
// window as notice-reconnect.png, notice-connected.png and notice-disconnected.png.
// Used by scripts/screenshot-notices.sh under a virtual X server.
#include "service/notices/NoticeSlots.h"
#include "service/notices/WindowMinimiser.h"
#include "service/notices/modParentsForm.h"

#include "support/FakeTime.h"
#include "support/Recorders.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTimer>
#include <cstdio>

namespace {

class NoMinimiser final : public halvorn::WindowMinimiser
{
public:
    void minimise(qint32) override {}
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: notices-screenshot <folder>\n");
        return 2;
    }
    const QDir out(args.at(1));

    halvorn::test::FakeTime time;
    NoMinimiser minimiser;
    halvorn::test::RecordingReportService reports;
    halvorn::modParentsForm parents(reports);
    halvorn::NoticeSlots notices([&time] { return time.createTimer(); }, minimiser, parents, true);
    notices.SQLReconnectShow(nullptr);
    notices.SQLReconnectShowOK(nullptr);
    notices.SQLReconnectShowBad(nullptr);
    time.advance(4 * halvorn::frmSQL::AnimationIntervalMs); // "A tentar ligar..."

    int status = 0;
    // Once the windows have been laid out and painted, take them and leave.
    QTimer::singleShot(300, &app, [&] {
        const std::pair<QWidget*, const char*> shots[] = {
            {notices.objSQL(), "notice-reconnect.png"},
            {notices.objSQLOK(), "notice-connected.png"},
            {notices.objSQLBad(), "notice-disconnected.png"},
        };
        for (const auto& [window, name] : shots)
            if (!window->grab().save(out.filePath(QString::fromLatin1(name)), "PNG")) {
                std::fprintf(stderr, "cannot write %s\n", name);
                status = 1;
            }
        QApplication::quit();
    });
    app.exec();
    return status;
}
