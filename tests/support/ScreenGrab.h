#pragma once
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace halvorn::test {

// A top-level window as the screen shows it: with the frame and title bar a window manager
// drew around it, or the window alone where there is none. The platform window asks the
// window manager for its frame at this moment (the widget's own frame geometry may predate
// the decoration).
inline QPixmap grabWithFrame(QWidget* window)
{
    const QRect frame =
        window->windowHandle() ? window->windowHandle()->frameGeometry() : window->frameGeometry();
    if (frame == window->geometry())
        return window->grab();
    return QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(),
                                                        frame.height());
}

} // namespace halvorn::test
