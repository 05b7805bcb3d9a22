// vorlanset-screenshot --screenshot <file.png>: opens the Vorlanset dialog as the program
// does, over a settings file of its own (temporary folder, fixed machine key, nothing
// registered), and saves the rendered dialog as a picture. Used by
// scripts/screenshot-vorlanset.sh under a virtual X server.
#include "editor/DailyTask.h"
#include "editor/modCode.h"
#include "platform/SuiteLook.h"
#include "settings/DraytekDb.h"
#include "settings/MachineSerial.h"
#include "settings/modEncriptSerial.h"
#include "support/Recorders.h"
#include "support/ScreenGrab.h"

#include <QApplication>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

// Nothing is registered from the picture.
class NoScheduler final : public halvorn::DailyTaskScheduler
{
public:
    void replaceDailyTask(int, Done done) override { done(std::nullopt); }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vorlanset"));
    halvorn::useSuiteLook(app);
    const QStringList args = QApplication::arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--screenshot"));
    if (at < 0 || at + 1 >= args.size()) {
        std::fprintf(stderr, "usage: vorlanset-screenshot --screenshot <file.png>\n");
        return 2;
    }
    const QString out = args.at(at + 1);

    QTemporaryDir folder;
    halvorn::FixedVolumeSerial serial(123456789);
    halvorn::test::RecordingReportService reports;
    halvorn::modEncriptSerial cipher(serial, reports);
    halvorn::DraytekDb::inFolder(folder.path())
        .write(QStringLiteral("192.168.1.1"), cipher.EncriptSerial(QStringLiteral("segredo1")),
               QStringLiteral("4"));
    NoScheduler scheduler;
    halvorn::test::RecordingMessageBox messages;

    halvorn::frmMain* form =
        halvorn::modCode::Main({folder.path(), cipher, scheduler, messages, reports});
    int status = 1;
    // Once the dialog has been laid out, painted and framed by the window manager, take it
    // from the screen with its frame and title (without a window manager, the dialog alone).
    QTimer::singleShot(1000, form, [&] {
        const QPixmap shot = halvorn::test::grabWithFrame(form);
        status = shot.save(out, "PNG") ? 0 : 1;
        if (status != 0)
            std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
        form->close();
    });
    app.exec();
    return status;
}
