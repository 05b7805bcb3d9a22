#pragma once
#include <QDBusConnection>
#include <QMainWindow>
#include <QTimer>

class QLabel;
class CallerWindowObject;

// A stand-in for the maker's database program: a main window that pretends to reconnect to
// its SQL server while the service shows the reconnect notice, then asks for the connected
// or disconnected notice. Each step is a line on standard output.
class DbClient : public QMainWindow
{
    Q_OBJECT
public:
    struct Options
    {
        bool frm = true;           // pass the window object as Frm
        int reconnectMs = 3000;    // how long the pretend reconnection takes; 0: until cancelled
        bool connected = true;     // the outcome: "Ligado" or "Desligado."
        bool hangInCancel = false; // take SQLCancelConnection and never answer it
        bool keepOpen = false;     // stay open after the outcome notice
    };
    static constexpr const char* ObjectPath = "/CallerWindow";

    DbClient(QDBusConnection bus, Options options);
    ~DbClient() override;

    // Creates the service object and shows the reconnect notice; false when that fails.
    bool start();

protected:
    void changeEvent(QEvent* event) override;

private:
    bool call(const QString& method, bool withFrm);
    void finish(bool connected);
    void cancelRequested();

    QDBusConnection m_bus;
    Options m_options;
    CallerWindowObject* m_object;
    QLabel* m_status;
    QTimer m_reconnect;
    QString m_general; // the service object's path
    bool m_finished = false;
};
