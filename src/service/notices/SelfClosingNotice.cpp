/*
 * Builds the two-second notices: it moves the text to span both grid rows, takes the timer, and
 * unloads at its first timeout.
 */
#include "SelfClosingNotice.h"

#include "platform/Timer.h"

#include <QGridLayout>
#include <QLabel>

namespace halvorn {

SelfClosingNotice::SelfClosingNotice(Kind kind, const QString& text, Timer* timer2, QWidget* parent)
    : NoticeWindow(kind, QStringLiteral("Form1"), text, parent), Timer2(timer2)
{
    // No labels below the text: it stands beside the picture's middle.
    auto* grid = static_cast<QGridLayout*>(layout());
    // The text is taken out of row 0 and put back spanning rows 0 and 1, so it is centred beside
    // the picture.
    grid->removeWidget(Label1);
    grid->addWidget(Label1, 0, 1, 2, 1, Qt::AlignLeft | Qt::AlignVCenter);
    // Parenting the timer to the notice makes the notice delete it.
    Timer2->setParent(this);
    connect(Timer2, &Timer::timeout, this, &SelfClosingNotice::Timer2_Timer);
    Timer2->start(LifetimeMs);
}

void SelfClosingNotice::Timer2_Timer()
{
    Unload();
}

void SelfClosingNotice::Form_Unload()
{
    // Stopping the timer here keeps it from ticking again after the notice unloads.
    Timer2->stop();
}

} // namespace halvorn
