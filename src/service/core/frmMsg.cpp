/*
 * Builds and drives the error dialog that offers a report for sending. The five report texts sit
 * in the p-fields, set by setReport and read back by report(), and both the details text and the
 * send text are built from them. Sending borrows the service's one send window from
 * SendWindowSlot, fills its StrEnviar and shows it. done() refuses to close this dialog while
 * m_sending is set, so the dialog outlives its send window. A send that sets blOK unloads the send
 * window and accepts the dialog.
 */
#include "frmMsg.h"

#include "frmDetails.h"
#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "service/core/SendWindowSlot.h"
#include "service/transmission/ReportMessage.h"
#include "service/transmission/frmEnviar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace halvorn {

namespace {
// Word wrap lets the long body texts break at the dialog's width instead of widening it.
QLabel* wrappedLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}
} // namespace

frmMsg::frmMsg(const Clock& clock, MessageBox& messageBox, SendWindowSlot& sendWindows,
               std::function<QString()> userName, QWidget* parent)
    : QDialog(parent), m_clock(clock), m_messageBox(messageBox), m_sendWindows(sendWindows),
      m_userName(std::move(userName))
{
    setWindowTitle(QStringLiteral("Relatório de Erros"));
    // Kept in the topmost band whenever it is active, without moving or resizing it.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* Frame2 = new QFrame(this);
    Frame2->setAutoFillBackground(true);
    Frame2->setBackgroundRole(QPalette::Base);
    auto* Image3 = new QLabel(Frame2);
    Image3->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
    Label1 = new QLabel(QStringLiteral("ERRO: Foi detectado um problema no software."), Frame2);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    auto* banner = new QHBoxLayout(Frame2);
    banner->addWidget(Label1, 1);
    banner->addWidget(Image3);

    auto* Frame1 = new QFrame(this);
    Label3 = wrappedLabel(QStringLiteral("Se estava no meio de alguma operação, as informações "
                                         "nas quais estava a trabalhar, podem ter sido "
                                         "perdidas."),
                          Frame1);
    Label2 = wrappedLabel(QStringLiteral("Informe este problema à Halvorn."), Frame1);
    Label4 = wrappedLabel(QStringLiteral("O sistema criou um relatório que você nos pode "
                                         "enviar. Esse relatório é uma ajuda fundamental para "
                                         "resolver o problema detectado."),
                          Frame1);
    Label5 = wrappedLabel(QStringLiteral("Clique em 'Enviar relatório de erros' para que a "
                                         "Halvorn possa iniciar a resolução do problema "
                                         "verificado."),
                          Frame1);
    auto* body = new QVBoxLayout(Frame1);
    for (QLabel* label : {Label3, Label2, Label4, Label5})
        body->addWidget(label);

    Command3 = new QPushButton(QStringLiteral("Detalhes"), this);
    Command1 = new QPushButton(QStringLiteral("Enviar relatório de erros"), this);
    Command2 = new QPushButton(QStringLiteral("Não enviar"), this);
    Command1->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Command3);
    buttons->addStretch();
    buttons->addWidget(Command1);
    buttons->addWidget(Command2);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Frame2);
    layout->addWidget(Frame1, 1);
    layout->addLayout(buttons);
    setMinimumWidth(480);

    connect(Command1, &QPushButton::clicked, this, &frmMsg::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &frmMsg::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &frmMsg::Command3_Click);
}

frmMsg::~frmMsg() = default;

QString frmMsg::Get_UserName() const
{
    // With no name reader set, the user name is empty.
    return m_userName ? m_userName() : QString();
}

void frmMsg::setReport(const ReportTexts& texts)
{
    pApplication = texts.application;
    pModule = texts.module;
    pClass = texts.className;
    pProcedure = texts.procedure;
    pDescription = texts.description;
}

ReportTexts frmMsg::report() const
{
    return {pApplication, pModule, pClass, pProcedure, pDescription};
}

// Each label is padded with spaces to 13 characters (for example "Procedure:   " is 10 characters
// plus 3 spaces), so the five values start in the same column in the no-wrap details view.
QString frmMsg::detailsText(const ReportTexts& t, const QDate& today)
{
    const QChar lf(u'\n');
    return QStringLiteral("Relatório de erros para a Halvorn:") + lf + lf +
           QStringLiteral("Application: ") + t.application + lf + QStringLiteral("Module DLL:  ") +
           t.module + lf + QStringLiteral("Class Name:  ") + t.className + lf +
           QStringLiteral("Procedure:   ") + t.procedure + lf + QStringLiteral("Description: ") +
           t.description + lf + QStringLiteral("Reporting date: ") +
           today.toString(QStringLiteral("yyyy-MM-dd"));
}

void frmMsg::Command1_Click()
{
    // Disabled first so a second click cannot start another send; it is enabled again only when
    // the send window closes, and it stays disabled if no window could be made.
    Command1->setEnabled(false);
    frmEnviar* window = m_sendWindows.window();
    if (!window)
        return; // no send window can be made: the click ends, as after a failed step
    if (window->isVisible()) {
        // The service's one send window is busy with another dialog's report: this one waits
        // for it to close (and, after a send, to be unloaded), then asks again.
        m_sending = true;
        // A QPointer, because this dialog may be deleted before the other send finishes; the
        // handler then does nothing.
        const QPointer<frmMsg> self(this);
        connect(
            window, &QDialog::finished, this,
            [self] {
                if (!self)
                    return;
                // Deferred to the event loop, so the retry runs after the other dialog's own
                // handling of finished() rather than in the middle of it.
                QTimer::singleShot(0, self.data(), [self] {
                    // m_sending was set during the wait so this dialog could not be closed
                    // meanwhile; it is cleared before the retry, which sets it again.
                    self->m_sending = false;
                    self->Command1_Click();
                });
            },
            Qt::SingleShotConnection);
        return;
    }
    // Filled only once the window is free, with the current time, the user's name and this
    // dialog's report.
    window->StrEnviar = reportMessage(m_clock.now(), Get_UserName(), report());
    m_sending = true;
    QDialog* dialog = window;
    const QPointer<frmEnviar> sent(window);
    connect(
        dialog, &QDialog::finished, this, [this, sent] { sendWindowClosed(sent.data()); },
        Qt::SingleShotConnection);
    // Application-modal: while it is up this dialog, and every other, takes no input.
    dialog->show();
}

void frmMsg::sendWindowClosed(frmEnviar* window)
{
    // Cleared first so that the done() below is not blocked.
    m_sending = false;
    Command1->setEnabled(true);
    // Only a send that reports success frees the service's send window and closes this dialog;
    // otherwise the dialog stays open with its send button enabled for another try.
    if (window && window->blOK) {
        m_sendWindows.unload();
        done(QDialog::Accepted);
    }
}

void frmMsg::Command2_Click()
{
    done(QDialog::Rejected);
}

void frmMsg::done(int result)
{
    if (m_sending)
        return;
    QDialog::done(result);
}

void frmMsg::Command3_Click()
{
    // Each click makes a new details window, owned by this dialog and deleted on close; m_details
    // tracks only the latest one and becomes null once it is gone.
    auto* details = new frmDetails(this);
    details->setAttribute(Qt::WA_DeleteOnClose);
    details->Text1->setPlainText(detailsText(report(), m_clock.now().date()));
    m_details = details;
    // open() shows it window-modal over this dialog without blocking this call.
    details->open();
}

} // namespace halvorn
