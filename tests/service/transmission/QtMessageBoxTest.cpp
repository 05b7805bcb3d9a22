// The message-box adapter the service shows its boxes through.
#include "platform/QtMessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

namespace halvorn {
namespace {

QMessageBox* shownBox()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

// Application-modal, above the window the user works in (its transient parent) without
// being owned by it, and the step after it runs once it is closed.
TEST(QtMessageBox, BlocksEveryWindowStaysAboveTheActiveOneAndReportsItsClosing)
{
    QWidget window;
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_EQ(QApplication::activeWindow(), &window);

    QtMessageBox boxes(nullptr, true);
    int closed = 0;
    boxes.show(QStringLiteral("texto"), QStringLiteral("Título"), MessageBox::Icon::Information,
               [&] { ++closed; });
    QMessageBox* box = shownBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(QApplication::activeModalWidget(), box);
    EXPECT_EQ(box->parentWidget(), nullptr) << "closing the window must not take the box";
    EXPECT_EQ(box->windowHandle()->transientParent(), window.windowHandle());
    EXPECT_TRUE(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(box->text(), QStringLiteral("texto"));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Título"));

    box->button(QMessageBox::Ok)->click();
    EXPECT_EQ(closed, 1);
}

} // namespace
} // namespace halvorn
