#pragma once
#include "report_client/ReportClient.h"
#include "service/core/ReportEntry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDialog>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QSet>
#include <functional>
#include <memory>

class QDBusServiceWatcher;

namespace halvorn {

class IdleWatch;
class Timer;

// The class General on the session bus, under the well-known name "Mendwell.General":
//   /              Mendwell.Factory   Create() -> o           a new object /General/<n>
//   /General/<n>   Mendwell.General   Report(sssss)           answered when the report's
//                                                             outcome has finished
//                                     CheckReports()          answered once the pending-
//                                                             reports window is up (or at
//                                                             once when nothing is pending)
//                                     SQLReconnectShow, SQLReconnectShutdown,
//                                     SQLReconnectShowOK, SQLReconnectShowBad
//                                       ()  (v)  (vi)         Frm and Flags are optional:
//                                                             Frm any variant, Flags int32
//                                     Release()
// Calls are answered with delayed replies, so an open dialog never holds up another call.
// Each object has its own error dialog; reports through one object are handled one after
// the other. An object belongs to the connection that created it (others get AccessDenied);
// a connection holds at most ObjectsPerConnection of them, and they are released when it
// leaves the bus (after their running report). A report text is cut at 64 Ki characters.
class GeneralService : public QObject
{
    Q_OBJECT
public:
    static constexpr const char* ServiceName = "Mendwell.General";
    static constexpr const char* FactoryInterface = "Mendwell.Factory";
    static constexpr const char* GeneralInterface = "Mendwell.General";
    // How many objects one connection may hold at once.
    static constexpr int ObjectsPerConnection = 1024;

    // Makes a new error dialog for an object; nullptr when the service has no display.
    using DialogFactory = std::function<QDialog*()>;
    // Puts a report into a dialog made by the factory.
    using DialogFiller = std::function<void(QDialog*, const ReportTexts&)>;
    // The hooks of the methods that answer at once (pending reports, SQL notices).
    using Hook = std::function<void(const QString& method, const QDBusMessage& call)>;

    GeneralService(QDBusConnection bus, ReportEntry& entry, DialogFactory makeDialog,
                   DialogFiller fillDialog, Timer& idleTimer, std::function<bool()> anyWindowOpen,
                   QObject* parent = nullptr);
    ~GeneralService() override;

    // Registers the objects and then the name; false (with the reason) when either fails.
    bool start(QString* error);

    int objectCount() const { return static_cast<int>(m_objects.size()); }
    // A window opened or closed: the idle period may start or stop.
    void windowsChanged();
    // Hook for the four notice methods (nothing by default).
    void setHook(Hook hook) { m_hook = std::move(hook); }
    // What CheckReports does (nothing by default); the call is answered when it returns.
    void setCheckReports(std::function<void()> check) { m_checkReports = std::move(check); }
    // Ends the service in an orderly way: as soon as no window is open and no report is being
    // handled (at once if that holds now), ending() is emitted. Calls keep being served until
    // then.
    void endWhenQuiet();
    // Handles calls to object paths other than "/" and "/General/<n>"; returns whether the
    // call was answered.
    void setOtherPaths(std::function<bool(const QDBusMessage&)> handler)
    {
        m_otherPaths = std::move(handler);
    }

    // The dialogs open right now, one per object showing a report.
    QList<QDialog*> openDialogs() const;

signals:
    // No object and no window for a whole idle period: the service may end.
    void idle();
    // endWhenQuiet() was asked for and the service is now quiet: it should end.
    void ending();
    // An object was created or released.
    void objectsChanged();
    // An object's error dialog has been opened for the report with this description.
    void dialogShown(QDialog* dialog, const QString& description);

private:
    struct General
    {
        quint64 id = 0;
        QString owner;            // unique bus name of the creating client
        QPointer<QDialog> dialog; // ErrorDialog, made the first time it is needed
        QQueue<QDBusMessage> reports;
        bool running = false;
        bool released = false;
    };
    class Tree;
    friend class Tree;

    bool handle(const QDBusMessage& message);
    void create(const QDBusMessage& message);
    void report(General& object, const QDBusMessage& message);
    void runNext(quint64 id);
    void release(quint64 id);
    void releaseOwnedBy(const QString& owner);
    void replyError(const QDBusMessage& message, const QString& name, const QString& text);
    void checkEnding();
    QString introspect(const QString& path) const;

    QDBusConnection m_bus;
    ReportEntry& m_entry;
    DialogFactory m_makeDialog;
    DialogFiller m_fillDialog;
    std::function<bool()> m_anyWindowOpen;
    Hook m_hook;
    std::function<void()> m_checkReports;
    bool m_endRequested = false;
    bool m_endCheckQueued = false;
    std::function<bool(const QDBusMessage&)> m_otherPaths;
    std::unique_ptr<Tree> m_tree;
    QDBusServiceWatcher* m_watcher;
    IdleWatch* m_idle = nullptr;
    QHash<quint64, std::shared_ptr<General>> m_objects;
    QHash<QString, QSet<quint64>> m_byOwner; // the objects of each connection
    QSet<QString> m_watched;                 // connections whose departure is watched
    quint64 m_nextId = 1;
    bool m_registered = false;
};

} // namespace halvorn
