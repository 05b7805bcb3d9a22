#pragma once
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QWidget>

// The database program's window object, exported on its own bus connection for the
// service's notice: interface Mendwell.CallerWindow, property hwnd (the main window's X11
// id) and SQLCancelConnection(). With `hang` the cancel is taken but never answered, as a
// program stuck in its cancel would behave.
class CallerWindowObject : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "Mendwell.CallerWindow")
    Q_PROPERTY(int hwnd READ hwnd)
public:
    CallerWindowObject(QWidget& window, bool hang) : m_window(window), m_hang(hang) {}
    int hwnd() const { return static_cast<int>(m_window.winId()); }

signals:
    void cancelRequested();

public slots:
    void SQLCancelConnection()
    {
        if (m_hang) {
            setDelayedReply(true);
            m_held = message(); // never answered while the program runs
        }
        emit cancelRequested();
    }

private:
    QWidget& m_window;
    bool m_hang;
    QDBusMessage m_held;
};
