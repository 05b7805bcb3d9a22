/*
 * Builds and drives the window that offers to send, show or discard the stored error reports. The
 * constructor lays out a banner, a body of texts with two hidden panels stacked over them in one
 * grid cell, and three buttons, then wires the buttons and PendingSend's signals. "Enviar Dados"
 * loads and runs the send; each lineRead advances the progress bar and copies the current record
 * into the public p-fields, and finished goes to sendFinished, which either ends the window or
 * offers again. Message boxes do not block: the steps after each box run in a callback, guarded
 * because the window deletes itself when it closes.
 */
#include "frmCheck.h"

#include "platform/MessageBox.h"
#include "service/transmission/PendingSend.h"
#include "service/transmission/ReportDelivery.h"
#include "service/transmission/StoredReports.h"

#include <QCloseEvent>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace halvorn {

namespace {

const QString Caption = QStringLiteral("Melhoramento de Software");
const QString NotSend = QStringLiteral("Não enviar");
const QString Cancel = QStringLiteral("&Cancelar");
const QString Close = QStringLiteral("&Fechar");

QLabel* wrapped(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// A panel drawn over the body's texts: opaque, so what lies under it does not show through.
QFrame* panel(QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setAutoFillBackground(true);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->hide();
    return frame;
}

} // namespace

// The delivery and the send are created with this window as parent, so they go with it; the store
// and the message box are held by reference and must outlive the window.
frmCheck::frmCheck(StoredReports& store, Socket* socket, Timer* timer, const Clock& clock,
                   MessageBox& messageBox, ReportServerEndpoint server,
                   std::function<QString()> userName, DocumentOpener openDocument, SystemLog& log,
                   QWidget* parent)
    : QDialog(parent), m_store(store), m_delivery(new ReportDelivery(socket, timer, clock, this)),
      m_send(new PendingSend(store, *m_delivery, std::move(server), userName, log, this)),
      m_messageBox(messageBox), m_userName(std::move(userName)),
      m_openDocument(std::move(openDocument))
{
    setObjectName(QStringLiteral("frmCheck"));
    // close() deletes the window, which is why every box callback and finish() check a QPointer
    // before touching it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Caption);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Command3_Click drops this flag for the viewer and changeEvent sets it again on the next
    // activation.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);

    // Banner: picture and two white lines on a dark ground.
    Frame2 = new QFrame(this);
    Frame2->setObjectName(QStringLiteral("Frame2"));
    Frame2->setAutoFillBackground(true);
    QPalette bannerPalette = Frame2->palette();
    bannerPalette.setColor(QPalette::Window, QColor(0x1f, 0x3a, 0x5f));
    bannerPalette.setColor(QPalette::WindowText, Qt::white);
    Frame2->setPalette(bannerPalette);
    Image3 = new QLabel(Frame2);
    Image3->setObjectName(QStringLiteral("Image3"));
    Image3->setPixmap(style()->standardIcon(QStyle::SP_DriveNetIcon).pixmap(40, 40));
    Label1 = new QLabel(QStringLiteral("Programa de Melhoramento de Software"), Frame2);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont bold = Label1->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    Label1->setFont(bold);
    Label6 = new QLabel(QStringLiteral("Ajude no desenvolvimento desta aplicação"), Frame2);
    Label6->setObjectName(QStringLiteral("Label6"));
    auto* bannerTexts = new QVBoxLayout;
    bannerTexts->addWidget(Label1);
    bannerTexts->addWidget(Label6);
    auto* banner = new QHBoxLayout(Frame2);
    banner->addWidget(Image3);
    banner->addLayout(bannerTexts, 1);

    // Body: the four texts, with the two panels laid over them.
    Frame1 = new QFrame(this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    auto* texts = new QWidget(Frame1);
    Label4 = wrapped(QStringLiteral("Durante a execução do programa foram recolhidas algumas "
                                    "informações que poderão ajudar no desenvolvimento do "
                                    "software."),
                     texts);
    Label2 = wrapped(QStringLiteral("As informações recolhidas contém detalhes importantes "
                                    "sobre o funcionamento da aplicação. Contribua para que o "
                                    "software fique mais produtivo e completo."),
                     texts);
    Label5 =
        wrapped(QStringLiteral("Para enviar estas informações clique em 'Enviar Dados'."), texts);
    Label3 = wrapped(QStringLiteral("Nota: as informações recolhidas incluem apenas dados "
                                    "técnicos. Nenhuma informação sobre os seus dados guardados "
                                    "no sistema será enviada."),
                     texts);
    QPalette grey = Label3->palette();
    grey.setColor(QPalette::WindowText, Qt::darkGray);
    Label3->setPalette(grey);
    auto* textLayout = new QVBoxLayout(texts);
    textLayout->setContentsMargins(0, 0, 0, 0);
    for (QLabel* label : {Label4, Label2, Label5, Label3}) {
        textLayout->addWidget(label);
    }
    textLayout->addStretch();
    Label4->setObjectName(QStringLiteral("Label4"));
    Label2->setObjectName(QStringLiteral("Label2"));
    Label5->setObjectName(QStringLiteral("Label5"));
    Label3->setObjectName(QStringLiteral("Label3"));

    // Both panels start hidden (panel() hides them); Frame4 is shown only on "Não enviar" and
    // Frame3 only when a send starts.
    Frame4 = panel(Frame1);
    Frame4->setObjectName(QStringLiteral("Frame4"));
    Label8 = new QLabel(QStringLiteral("Escolha uma das opções indicadas abaixo?"), Frame4);
    Label8->setObjectName(QStringLiteral("Label8"));
    Option1 =
        new QRadioButton(QStringLiteral("Guardar relatório e enviar os dados mais tarde."), Frame4);
    Option1->setObjectName(QStringLiteral("Option1"));
    // Checked by default, so "&Fechar" from the options panel keeps the store unless the user
    // picks Option2.
    Option1->setChecked(true);
    Option2 = new QRadioButton(
        QStringLiteral("Não gravar o relatório, nem enviar os dados mais tarde."), Frame4);
    Option2->setObjectName(QStringLiteral("Option2"));
    auto* options = new QVBoxLayout(Frame4);
    options->addWidget(Label8);
    options->addWidget(Option1);
    options->addWidget(Option2);
    options->addStretch();

    Frame3 = panel(Frame1);
    Frame3->setObjectName(QStringLiteral("Frame3"));
    ProgressBar1 = new QProgressBar(Frame3);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setMinimum(0);
    // A 0..100 range counted in lines, not percent; the lineRead handler clamps at 100, so a store
    // of 250 lines shows a full bar from its 100th line on.
    ProgressBar1->setMaximum(100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    Label7 = new QLabel(QStringLiteral("A enviar informações, aguarde um momento  ..."), Frame3);
    Label7->setObjectName(QStringLiteral("Label7"));
    auto* progress = new QVBoxLayout(Frame3);
    progress->addWidget(ProgressBar1);
    progress->addWidget(Label7);

    auto* body = new QGridLayout(Frame1);
    body->addWidget(texts, 0, 0);
    body->addWidget(Frame4, 0, 0);                   // covers the texts
    body->addWidget(Frame3, 0, 0, Qt::AlignVCenter); // across the middle

    Command3 = new QPushButton(QStringLiteral("Ver Relatório"), this);
    Command3->setObjectName(QStringLiteral("Command3"));
    Command1 = new QPushButton(QStringLiteral("Enviar Dados"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command2 = new QPushButton(NotSend, this);
    Command2->setObjectName(QStringLiteral("Command2"));
    // No button becomes the dialog's default when it gets focus, so Enter does not press the
    // focused one.
    for (QPushButton* button : {Command1, Command2, Command3})
        button->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Command3);
    buttons->addStretch();
    buttons->addWidget(Command1);
    buttons->addWidget(Command2);
    setTabOrder(Command1, Command2);
    setTabOrder(Command2, Command3);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 9);
    layout->addWidget(Frame2);
    auto* inner = new QVBoxLayout;
    inner->setContentsMargins(9, 0, 9, 0);
    inner->addWidget(Frame1, 1);
    inner->addLayout(buttons);
    layout->addLayout(inner, 1);
    // Fixed size: the panels laid over the texts rely on the body keeping one size.
    setFixedSize(520, 300);
    Command1->setFocus();

    connect(Command1, &QPushButton::clicked, this, &frmCheck::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &frmCheck::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &frmCheck::Command3_Click);
    // Runs once per line PendingSend reads, not per record, and m_linesRead is never reset, so a
    // second send after offerAgain starts from the old value.
    connect(m_send, &PendingSend::lineRead, this, [this] {
        ++m_linesRead;
        ProgressBar1->setValue(
            static_cast<int>(std::min<qint64>(m_linesRead, ProgressBar1->maximum())));
        // The public p-fields mirror the record being sent, replaced on every line.
        const StoredRecord r = m_send->current();
        pApplication = r.texts.application;
        pModule = r.texts.module;
        pClass = r.texts.className;
        pProcedure = r.texts.procedure;
        pDescription = r.texts.description;
        pTime = r.time;
    });
    // The outcome goes through int because sendFinished is declared with an int parameter; it is
    // cast back at once.
    connect(m_send, &PendingSend::finished, this,
            [this](PendingSend::Outcome outcome) { sendFinished(static_cast<int>(outcome)); });
}

frmCheck::~frmCheck()
{
    // Stops a send still under way when the window is deleted, whichever way it was closed.
    m_send->abandon();
}

QString frmCheck::Get_UserName() const
{
    // Without a user-name callback the name is an empty string.
    return m_userName ? m_userName() : QString();
}

void frmCheck::showBox(const QString& text, std::function<void()> closed)
{
    // The box may close after the window has been deleted; the callback then does nothing, and an
    // empty `closed` is skipped too.
    const QPointer<frmCheck> self(this);
    m_messageBox.show(text, Caption, MessageBox::Icon::Information,
                      [self, closed = std::move(closed)] {
                          if (self && closed)
                              closed();
                      });
}

void frmCheck::Command1_Click()
{
    // A second click during a send would otherwise load and run it again.
    if (m_send->running())
        return;
    // If nothing can be loaded, the window stays in its offer state and only the box is shown.
    if (!m_send->load()) {
        showBox(QStringLiteral("Não é possível enviar as informações."), {});
        return;
    }
    // Focus moves to the button that is about to become "&Cancelar" before Command1 is disabled,
    // so focus is not left on a disabled button.
    Command2->setFocus();
    Command2->setText(Cancel);
    Command1->setEnabled(false);
    Frame3->show();
    Frame3->raise();
    m_send->run(); // the last step: its outcome may come before run() returns
}

void frmCheck::sendFinished(int outcome)
{
    // Every outcome either ends the window or returns it to "Offer again"; none hides the progress
    // panel.
    switch (static_cast<PendingSend::Outcome>(outcome)) {
    case PendingSend::Outcome::AllSent:
        // After a full send there is nothing left to decline, so Command1 goes away and Command2
        // only closes; the delivery is closed and the window finishes once the user closes the
        // box.
        Command1->hide();
        Command2->setText(Close);
        showBox(QStringLiteral("Todas as informações foram enviadas com sucesso! Obrigado pela "
                               "sua colaboração."),
                [this] {
                    m_delivery->close();
                    finish();
                });
        break;
    case PendingSend::Outcome::Cancelled:
        // A cancel returns at once, without a box.
        offerAgain();
        break;
    // Both connection failures share one box; the offer comes back only after it is closed.
    case PendingSend::Outcome::NoConnection:
    case PendingSend::Outcome::ConnectionLost:
        showBox(QStringLiteral("Não foi possível estabelecer ligação para enviar os dados, tente "
                               "mais tarde. Obrigado"),
                [this] { offerAgain(); });
        break;
    }
}

void frmCheck::offerAgain()
{
    // Frame3 stays visible, and Command2 goes back to "Não enviar", so its next click opens the
    // options panel.
    Command1->setEnabled(true);
    Command1->setFocus();
    Command2->setText(NotSend);
    m_delivery->close();
    emit offeredAgain();
}

void frmCheck::finish()
{
    // A handler of workDone may delete the window, so close() is called only if it still exists.
    const QPointer<frmCheck> self(this);
    emit workDone();
    if (self)
        close();
}

void frmCheck::Command2_Click()
{
    // The caption is the window's state: "&Cancelar" only while sending, "&Fechar" after a full
    // send or in the options panel, "Não enviar" otherwise.
    const QString caption = Command2->text();
    if (caption == Cancel) {
        m_send->cancel();
    } else if (caption == Close) {
        // After a full send Frame4 was never shown, so "&Fechar" then removes nothing; in the
        // options panel only Option2 removes the store.
        if (Frame4->isVisible() && Option2->isChecked())
            m_store.remove(); // a failure is ignored
        finish();
    } else if (caption == NotSend) {
        Frame4->show();
        Frame4->raise();
        Command1->hide();
        Command2->setText(Close);
    }
}

void frmCheck::Command3_Click()
{
    // Out of the topmost band, so that the viewer can come in front; back in on the next
    // activation. Whatever the desktop answers, the click ends quietly.
    setOnTop(false);
    // Whether the document opens or not, nothing more happens here; the window simply stays out of
    // the topmost band until it is activated again.
    if (m_openDocument)
        m_openDocument(m_store.storePath(), m_store.systemFolder());
}

bool frmCheck::onTop() const
{
    return windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void frmCheck::setOnTop(bool onTop)
{
    // Nothing is done when the window already has the wanted state, so repeated activations cause
    // no flag changes.
    if (this->onTop() == onTop)
        return;
    // Told to the window system as it stands, without re-creating (and so hiding) the window.
    const Qt::WindowFlags flags = windowFlags().setFlag(Qt::WindowStaysOnTopHint, onTop);
    // While the window has no native handle yet, only the widget's flags change; these are the
    // ones used when the window is created.
    overrideWindowFlags(flags);
    if (QWindow* window = windowHandle())
        window->setFlags(flags);
}

void frmCheck::changeEvent(QEvent* event)
{
    // Any activation, for example after the viewer is left, puts the window back in the topmost
    // band.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        setOnTop(true);
    QDialog::changeEvent(event);
}

void frmCheck::reject()
{
    // Escape does nothing: the window is left through its buttons or its title bar.
}

void frmCheck::closeEvent(QCloseEvent* event)
{
    // The title bar only closes the window; a send under way stops, keeping what it has not
    // sent in full.
    m_send->abandon();
    // Accepting lets the close go on, and the window is then deleted; workDone is not emitted on
    // this path, so the service is not told the work is done.
    event->accept();
}

} // namespace halvorn
