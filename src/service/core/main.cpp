// Mendwell, the error-report service: wiring only.
#include "platform/Clock.h"
#include "platform/DocumentOpener.h"
#include "platform/QtMessageBox.h"
#include "platform/SuiteLook.h"
#include "platform/SystemLog.h"
#include "platform/Timer.h"
#include "service/core/CheckReports.h"
#include "service/core/Display.h"
#include "service/core/GeneralService.h"
#include "service/core/LogMessageBox.h"
#include "service/core/ObservedMessageBox.h"
#include "service/core/OwnReportService.h"
#include "service/core/ReportEntry.h"
#include "service/core/ReportStore.h"
#include "service/core/SendWindowSlot.h"
#include "service/core/StoreAppender.h"
#include "service/core/WindowEvents.h"
#include "service/core/frmMsg.h"
#include "service/system/UserName.h"
#include "service/system/modDirectorios.h"
#include "service/system/modRegistry.h"

#include "platform/Socket.h"
#include "service/transmission/ReportServer.h"
#include "service/transmission/frmCheck.h"
#include "service/transmission/frmEnviar.h"

#include "service/notices/NoticeCalls.h"
#include "service/notices/NoticeSlots.h"
#include "service/notices/X11WindowMinimiser.h"
#include "service/notices/modParentsForm.h"

#ifdef HALVORN_TEST_HOOKS
#include "service/core/TestHooks.h"
#include "service/notices/NoticeTestHooks.h"
#endif

#include <QApplication>
#include <QProgressBar>
#include <climits>
#include <memory>

using namespace halvorn;

namespace {

// Returns the bus on which Mendwell.General is served; for the named connection "mendwell",
// connectToBus hands back the existing connection if it is asked again.
QDBusConnection serviceBus()
{
    // Started by the bus: answer on the bus that started us.
    if (!qEnvironmentVariableIsEmpty("DBUS_STARTER_ADDRESS"))
        return QDBusConnection::connectToBus(QDBusConnection::ActivationBus,
                                             QStringLiteral("mendwell"));
    return QDBusConnection::sessionBus();
}

} // namespace

int main(int argc, char** argv)
{
    // Without a display only a QCoreApplication is made and no widget may be created, so the
    // window-making paths below check display first.
    const bool display = hasDisplay(QProcessEnvironment::systemEnvironment());
    std::unique_ptr<QCoreApplication> app;
    if (display)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Mendwell"));
    if (display) {
        // The service keeps running when its last window closes; it ends through the idle watch or
        // the ending signal instead.
        QApplication::setQuitOnLastWindowClosed(false);
        useSuiteLook(*static_cast<QApplication*>(app.get()));
    }

    Syslog log("Mendwell");
    if (!display)
        log.info(QStringLiteral("no display: error reports are stored instead of shown"));
    SystemClock clock;
    QtMessageBox screenBoxes(nullptr, true);
    LogMessageBox logBoxes(log);
    // Empty unless the test hooks set it; the lambda below reads it at call time, so a value set
    // later still takes effect.
    std::function<void(const QString&)> boxObserver;
    // Without a display every message box goes to the log instead of the screen.
    ObservedMessageBox boxes(display ? static_cast<MessageBox&>(screenBoxes) : logBoxes,
                             [&boxObserver](const QString& text) {
                                 if (boxObserver)
                                     boxObserver(text);
                             });

    ReportStore store([] { return ObterPastaEspecial(CSIDL_COMMON_APPDATA); }, boxes, log, clock);
    OwnReportService ownReports(store, log);
    modRegistry registry(modRegistry::defaultRoot(), boxes, ownReports);
    ReportEntry entry(
        boxes,
        [&registry] { return registry.ObterValorString(showSettingKey(), showSettingValue()); },
        store, log, display);
    // Silent reports are written off the bus thread, several to one fsync.
    StoreAppender appender(store, log);
    entry.setAppender([&appender](const ReportTexts& texts, ReportEntry::Done done) {
        appender.append(texts, std::move(done));
    });

    // Read again for every window that sends, so a changed value applies to the next one.
    const auto reportServer = [&registry] {
        // Only a text value is passed on; any other registry result becomes std::nullopt for
        // reportServerEndpoint.
        const RegistryRead server =
            registry.ObterValorString(showSettingKey(), QStringLiteral("ReportServer"));
        const std::optional<QString> value =
            server.isText() ? std::optional<QString>(server.text) : std::nullopt;
        return reportServerEndpoint(value, builtInReportServerHost());
    };
    // Makes the send window on demand, each with its own socket, two timers and the server read at
    // that moment.
    SendWindowSlot sendWindows([&]() -> frmEnviar* {
        return new frmEnviar(new QtSocket, new QtTimer, new QtTimer, clock, boxes, reportServer());
    });

    GeneralService::DialogFactory makeDialog;
    // Without a display makeDialog stays empty, so the service is given no dialog factory.
    if (display)
        makeDialog = [&]() -> QDialog* {
            return new frmMsg(clock, boxes, sendWindows, [] { return Get_UserName(); });
        };
    // The cast relies on the dialog having come from makeDialog, which makes only frmMsg.
    const auto fillDialog = [](QDialog* dialog, const ReportTexts& texts) {
        static_cast<frmMsg*>(dialog)->setReport(texts);
    };
    // Any visible top-level widget counts as an open window for the idle watch; without a display
    // there are none.
    const auto anyWindowOpen = [display] {
        if (!display)
            return false;
        for (const QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible())
                return true;
        return false;
    };

    QtTimer idleTimer;
    const QDBusConnection bus = serviceBus();
    GeneralService service(bus, entry, makeDialog, fillDialog, idleTimer, anyWindowOpen);
    // Quitting stops exec(), and main then returns exec()'s result.
    QObject::connect(&service, &GeneralService::idle, app.get(), [&log] {
        log.info(QStringLiteral("no object and no window for 60 s: ending"));
        QCoreApplication::quit();
    });
    WindowEvents windowEvents([&service] { service.windowsChanged(); });
    // Installed only with a display, since no widget exists otherwise.
    if (display)
        app->installEventFilter(&windowEvents);

    // The connection notices: one set of slots and one disposal queue for the service's
    // one thread, kept until the process ends.
    X11WindowMinimiser minimiser;
    modParentsForm parents(ownReports);
    // Each notice window gets a new QtTimer from this factory.
    NoticeSlots notices([] { return new QtTimer; }, minimiser, parents, display);
    NoticeCalls noticeCalls(bus, notices);
    // Bus calls are offered to this hook; only the four notice methods are passed to noticeCalls,
    // and any other method is ignored here.
    service.setHook([&noticeCalls](const QString& method, const QDBusMessage& call) {
        if (NoticeCalls::isNoticeMethod(method))
            noticeCalls.handle(method, call);
    });

    // Told of every pending-reports window the service shows (the test hooks listen there).
    std::function<void(frmCheck*, qsizetype)> checkWindowShown;
    // Without a display the stored reports are only logged as not offered, and no window is made.
    service.setCheckReports([&] {
        if (!display) {
            log.info(QStringLiteral("CheckReports: no display, the stored reports are not "
                                    "offered"));
            return;
        }
        // CheckReports is given a factory that builds the pending-reports window for a given count
        // of lines.
        CheckReports(store, [&](qsizetype lines) -> QWidget* {
            auto* window = new frmCheck(
                store, new QtSocket, new QtTimer, clock, boxes, reportServer(),
                [] { return Get_UserName(); }, openDocument, log);
            // The line count becomes the progress bar's maximum, clamped to INT_MAX because the
            // bar takes an int.
            window->ProgressBar1->setMaximum(static_cast<int>(std::min<qsizetype>(lines, INT_MAX)));
            QObject::connect(window, &frmCheck::workDone, &service, &GeneralService::endWhenQuiet);
            if (checkWindowShown)
                checkWindowShown(window, lines);
            return window;
        });
    });
    QObject::connect(&service, &GeneralService::ending, app.get(), [&log] {
        log.info(QStringLiteral("the pending-reports window has done its work: ending"));
        QCoreApplication::quit();
    });

#ifdef HALVORN_TEST_HOOKS
    // Only in the test variant of the service, and only when its environment asks for them.
    std::unique_ptr<TestHooks> hooks;
    std::unique_ptr<NoticeTestHooks> noticeHooks;
    // Hooks are made only when TestHooks::enabled() says so; otherwise both pointers stay null and
    // both observers stay empty.
    if (TestHooks::enabled()) {
        hooks = std::make_unique<TestHooks>(bus, service);
        noticeHooks = std::make_unique<NoticeTestHooks>(bus, notices);
        boxObserver = [&hooks](const QString& text) {
            hooks->shown(QStringLiteral("MessageBox"), text);
        };
        checkWindowShown = [&hooks](frmCheck* window, qsizetype lines) {
            hooks->shown(QStringLiteral("frmCheck"), QString::number(lines));
            // Each later re-offer from the same window is reported as well.
            QObject::connect(window, &frmCheck::offeredAgain, hooks.get(), [&hooks] {
                hooks->shown(QStringLiteral("frmCheck"), QStringLiteral("offer again"));
            });
        };
        // Messages on other paths go to the core hooks first and reach the notice hooks only if
        // the core hooks decline them.
        service.setOtherPaths([&hooks, &noticeHooks](const QDBusMessage& m) {
            return hooks->handle(m) || noticeHooks->handle(m);
        });
    }
#endif

    QString error;
    // If Mendwell.General cannot be served, the process exits with 1 before entering the event
    // loop.
    if (!service.start(&error)) {
        log.error(QStringLiteral("cannot serve Mendwell.General: ") + error);
        return 1;
    }
    return app->exec();
}
