#include "QtMessageBox.h"

#include <QMessageBox>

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
    if (m_onTop)
        box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Every other window takes no input while the box is up, as under a modal box. Shown with
    // show(): open() would make it window-modal, which without a parent blocks nothing.
    box->setWindowModality(Qt::ApplicationModal);
    QObject::connect(box, &QMessageBox::finished, box, [closed = std::move(closed)] {
        if (closed)
            closed();
    });
    box->show();
}

} // namespace halvorn
