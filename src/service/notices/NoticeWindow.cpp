/*
 * Builds the common notice window: a 48×48 painted picture beside a status text in a grid, on a
 * white boxed frame. The picture's mark depends on the kind. The window is centred on its screen
 * the first time it is shown, is raised again on each activation, and reports minimise and restore
 * changes. Unload() and an accepted close both end in the same one-time sequence of hide,
 * Form_Unload() and unloaded().
 */
#include "NoticeWindow.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace halvorn {

namespace {

// A database drum with a status mark: amber dots while connecting, a green tick, a red cross.
QPixmap noticePicture(NoticeWindow::Kind kind)
{
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor body(0x3a, 0x6e, 0xa5);
    p.setPen(QPen(body.darker(140), 1.5));
    p.setBrush(body);
    QPainterPath drum;
    // The drum's side is a plain rectangle from y 8 to 36; the top ellipse and the bottom chord
    // cover its ends.
    drum.addRect(6, 8, 28, 28);
    p.drawPath(drum);
    p.setBrush(body.lighter(140));
    p.drawEllipse(QRectF(6, 3, 28, 10));
    p.setBrush(Qt::NoBrush);
    // Qt angles are in sixteenths of a degree: a start of 180° with a sweep of 180° draws the
    // lower half of the ellipse, a band line on the drum.
    p.drawArc(QRectF(6, 15, 28, 10), 180 * 16, 180 * 16);
    p.drawArc(QRectF(6, 23, 28, 10), 180 * 16, 180 * 16);
    p.setBrush(body);
    p.drawChord(QRectF(6, 31, 28, 10), 180 * 16, 180 * 16);

    QColor mark;
    switch (kind) {
    case NoticeWindow::Kind::Connecting:
        mark = QColor(0xe0, 0x9a, 0x10);
        break;
    case NoticeWindow::Kind::Connected:
        mark = QColor(0x2e, 0x9d, 0x3a);
        break;
    case NoticeWindow::Kind::Disconnected:
        mark = QColor(0xc8, 0x2a, 0x2a);
        break;
    }
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(mark);
    // The mark is a 20-pixel disc over the drum's lower right corner, from 26 to 46 on both axes.
    p.drawEllipse(QRectF(26, 26, 20, 20));
    p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (kind) {
    case NoticeWindow::Kind::Connecting:
        // The three dots fall at x 31, 36 and 41, centred on the disc.
        for (int i = 0; i < 3; ++i)
            p.drawPoint(QPointF(31 + 5 * i, 36));
        break;
    case NoticeWindow::Kind::Connected:
        p.drawPolyline(QPolygonF({QPointF(31, 36), QPointF(35, 40), QPointF(41, 32)}));
        break;
    case NoticeWindow::Kind::Disconnected:
        p.drawLine(QPointF(32, 32), QPointF(40, 40));
        p.drawLine(QPointF(40, 32), QPointF(32, 40));
        break;
    }
    return pixmap;
}

} // namespace

NoticeWindow::NoticeWindow(Kind kind, const QString& caption, const QString& text, QWidget* parent)
    : QFrame(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(caption);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, QColor(0x20, 0x20, 0x20));
    setPalette(palette);

    Picture1 = new QLabel(this);
    Picture1->setPixmap(noticePicture(kind));
    Picture1->setFixedSize(48, 48);
    Label1 = new QLabel(text, this);
    QFont font = Label1->font();
    font.setPointSize(font.pointSize() + 2);
    Label1->setFont(font);
    // Reserving the width of the text plus four dots keeps the window from resizing while the
    // reconnect notice adds up to four dots.
    Label1->setMinimumWidth(Label1->fontMetrics().horizontalAdvance(text + QStringLiteral("....")));

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(14, 12, 14, 10);
    layout->setHorizontalSpacing(12);
    // The picture spans rows 0 and 1, so row 1 can hold the reconnect notice's links under the
    // text.
    layout->addWidget(Picture1, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(Label1, 0, 1, Qt::AlignLeft | Qt::AlignVCenter);
}

void NoticeWindow::Unload()
{
    // A second Unload(), for example a close after a self-unload, does nothing, so Form_Unload()
    // and unloaded() run only once.
    if (m_unloaded)
        return;
    m_unloaded = true;
    // hide() rather than close() keeps the object and does not pass through closeEvent() again.
    hide();
    Form_Unload();
    emit unloaded();
}

void NoticeWindow::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    // Only the first show centres the window; later shows, such as a restore, keep the position it
    // has then.
    if (m_centred)
        return;
    m_centred = true;
    // A window not yet placed on a screen falls back to the primary screen; with no screen at all
    // it stays where it is.
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->geometry().center());
        move(frame.topLeft());
    }
}

bool NoticeWindow::event(QEvent* event)
{
    // Back into the topmost band on every activation, without moving or resizing.
    if (event->type() == QEvent::WindowActivate)
        raise();
    return QFrame::event(event);
}

void NoticeWindow::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    // Every window state change emits, so a maximise or a restore also reports isMinimized().
    if (event->type() == QEvent::WindowStateChange)
        emit minimisedChanged(isMinimized());
}

void NoticeWindow::closeEvent(QCloseEvent* event)
{
    // Closing from outside (the window system) unloads it as the notice itself would.
    QFrame::closeEvent(event);
    // A close that was refused leaves the notice loaded.
    if (event->isAccepted())
        Unload();
}

} // namespace halvorn
