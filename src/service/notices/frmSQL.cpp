/*
 * Runs the reconnect notice: a 500 ms timer animates dots after "A tentar ligar", and the two
 * links act on the caller's window through ParentObjForm. The base text is kept in Label1's "Tag"
 * property, and each tick rebuilds the label from it. On unload the timer stops and any parent
 * window still alive is queued with modParentsForm.
 */
#include "frmSQL.h"

#include "platform/Timer.h"
#include "service/notices/ClickableLabel.h"
#include "service/notices/WindowMinimiser.h"
#include "service/notices/modParentsForm.h"

#include <QGridLayout>
#include <QHBoxLayout>

namespace halvorn {

namespace {
const QString Connecting = QStringLiteral("A tentar ligar");
}

frmSQL::frmSQL(Timer* timer1, WindowMinimiser& minimiser, modParentsForm& parents, QWidget* parent)
    : NoticeWindow(Kind::Connecting, QStringLiteral("SQL Server Connection"), Connecting, parent),
      Timer1(timer1), m_minimiser(minimiser), m_parents(parents)
{
    setObjectName(QStringLiteral("frmSQL"));
    Label1->setProperty("Tag", Connecting); // the base of the animation
    Label2 = new ClickableLabel(QStringLiteral("Minimizar"), this);
    Label3 = new ClickableLabel(QStringLiteral("Cancelar"), this);
    auto* links = new QHBoxLayout;
    links->setSpacing(16);
    links->addStretch();
    links->addWidget(Label2);
    links->addWidget(Label3);
    // Row 1, column 1 of the base grid lies under the text, beside the lower half of the picture.
    static_cast<QGridLayout*>(layout())->addLayout(links, 1, 1);

    connect(Label2, &ClickableLabel::clicked, this, &frmSQL::Label2_Click);
    connect(Label3, &ClickableLabel::clicked, this, &frmSQL::Label3_Click);
    Timer1->setParent(this);
    connect(Timer1, &Timer::timeout, this, &frmSQL::Timer1_Timer);
    Timer1->start(AnimationIntervalMs);
}

void frmSQL::Timer1_Timer()
{
    // Six ticks a cycle: no dots, one to four, and a pause on four.
    const QString tag = Label1->property("Tag").toString();
    // DotStep runs 0 to 5: steps 0 to 4 give 0 to 4 dots, and step 5 changes nothing, so "...."
    // stays for two ticks before the cycle restarts.
    if (DotStep >= 0 && DotStep <= 4)
        Label1->setText(tag + QString(DotStep, u'.'));
    DotStep = DotStep >= 5 ? 0 : DotStep + 1;
    // Emitted on every tick, the pause included.
    emit animated(Label1->text());
}

void frmSQL::Label2_Click()
{
    showMinimized();
    if (!ParentObjForm)
        return;
    // The caller's native id may be absent; only a present id is passed on to the minimiser.
    ParentObjForm->hwnd([&minimiser = m_minimiser](std::optional<qint32> id) {
        if (id)
            minimiser.minimise(*id);
    });
}

void frmSQL::Label3_Click()
{
    showMinimized();
    if (!ParentObjForm)
        return;
    ParentObjForm->SQLCancelConnection();
}

void frmSQL::Form_Unload()
{
    Timer1->stop();
    // The QPointer is null once the parent has been deleted, so only a live parent is queued.
    if (frmParent)
        m_parents.SetToDeletion(frmParent.data());
}

} // namespace halvorn
