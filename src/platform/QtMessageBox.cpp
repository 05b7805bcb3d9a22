#include "QtMessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QWindow>

namespace halvorn {

void QtMessageBox::show(const QString& text, const QString& title, Icon icon,
                        std::function<void()> closed)
{
    const QMessageBox::Icon qtIcon = icon == Icon::Information ? QMessageBox::Information
                                     : icon == Icon::Warning   ? QMessageBox::Warning
                                     : icon == Icon::Critical  ? QMessageBox::Critical
                                                               : QMessageBox::NoIcon;
    auto* box = new QMessageBox(qtIcon, title, text, QMessageBox::Ok, m_parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Every other window takes no input while the box is up, as under a modal box. Shown with
    // show(): open() would make it window-modal, which without a parent blocks nothing. Set
    // before the flags: a message box resets its window flags when its modality is set.
    box->setWindowModality(Qt::ApplicationModal);
    if (m_onTop)
        box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Kept above the window the user is working in (a window manager keeps a transient window
    // over the one it belongs to), without that window owning it: closing it cannot take the
    // box, and the step waiting on the box, with it.
    if (!m_parent) {
        if (QWidget* over = QApplication::activeWindow(); over && over->windowHandle()) {
            box->winId();
            box->windowHandle()->setTransientParent(over->windowHandle());
        }
    }
    QObject::connect(box, &QMessageBox::finished, box, [closed = std::move(closed)] {
        if (closed)
            closed();
    });
    box->show();
}

} // namespace halvorn
