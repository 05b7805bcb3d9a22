#include "frmEnviar.h"

#include "platform/MessageBox.h"
#include "platform/Timer.h"
#include "service/transmission/ReportDelivery.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace halvorn {

namespace {
constexpr int StartDelayMs = 3000; // the window's own attempt comes this long after it loads

const QString BoxTitle = QStringLiteral("Relatório de Erros");
const QString SentBox =
    QStringLiteral("O Relatório de Erros foi enviado com sucesso! Obrigado pela sua colaboração.");
const QString FailedBox = QStringLiteral("Não foi possível ligar ao servidor, tente novamente. "
                                         "Desde já agradecemos sua colaboração.");
} // namespace

frmEnviar::frmEnviar(Socket* socket, Timer* startTimer, Timer* waitTimer, const Clock& clock,
                     MessageBox& messageBox, ReportServerEndpoint server, QWidget* parent)
    : QDialog(parent), m_delivery(new ReportDelivery(socket, waitTimer, clock, this)),
      m_startTimer(startTimer), m_messageBox(messageBox), m_server(std::move(server))
{
    m_startTimer->setParent(this);

    setObjectName(QStringLiteral("frmEnviar"));
    setWindowTitle(QStringLiteral("Enviando Relatório de Erros"));
    // The service's windows stay in the topmost band, above the programs that reported.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // While it is up, the error dialogs under it (and every other window of the service)
    // take no input: no second send can start, no dialog can close under a running send.
    setWindowModality(Qt::ApplicationModal);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(style()->standardIcon(QStyle::SP_DriveNetIcon).pixmap(48, 48));
    Label1 = new QLabel(QStringLiteral("Transferindo o relatório de erros."), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label2 = new QLabel(QStringLiteral("Aguarde mais alguns momentos"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Command2 = new QPushButton(QStringLiteral("Reenviar"), this);
    Command2->setObjectName(QStringLiteral("Command2"));
    Command2->setAutoDefault(false);
    Command2->hide();
    Command1 = new QPushButton(QStringLiteral("Fechar"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setAutoDefault(false);
    Command1->setEnabled(false);

    auto* texts = new QVBoxLayout;
    texts->addWidget(Label1);
    texts->addWidget(Label2);
    texts->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(Image1, 0, Qt::AlignTop);
    top->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Command2);
    buttons->addWidget(Command1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    setMinimumWidth(380);

    connect(Command2, &QPushButton::clicked, this, &frmEnviar::Command2_Click);
    connect(Command1, &QPushButton::clicked, this, &frmEnviar::Command1_Click);
    connect(m_startTimer, &Timer::timeout, this, &frmEnviar::Timer1_Timer);
    connect(m_delivery, &ReportDelivery::connected, this, [this] {
        // The message goes out once and nothing more is written on this connection.
        m_delivery->send(StrEnviar);
    });
    connect(m_delivery, &ReportDelivery::written, this, [this] { attemptEnded(true); });
    connect(m_delivery, &ReportDelivery::failed, this, [this] { attemptEnded(false); });

    // Form_Load: the one automatic attempt is counted from the moment the window exists.
    m_startTimer->start(StartDelayMs);
}

// Deleting the window deletes its socket (a child), which closes any connection still open.
frmEnviar::~frmEnviar() = default;

void frmEnviar::Timer1_Timer()
{
    m_startTimer->stop(); // fires once only
    Command2_Click();
}

void frmEnviar::Command2_Click()
{
    // "Reenviar" is hidden during an attempt and after a send; this also keeps a direct call
    // from starting a second attempt inside the first, or from sending the report twice.
    if (m_sending || blOK)
        return;
    m_sending = true;

    // "Fechar" stays disabled for the whole attempt, a retry included, so that the caller
    // never goes on while an attempt is still running.
    Command1->setEnabled(false);
    Command2->hide();
    Label1->show();
    Label2->setText(QStringLiteral("Aguarde mais alguns momentos ..."));
    m_delivery->open(m_server);
}

// Sent means written to the connection in full; the connection stays open until the window
// is deleted. The steps after a box run once the user has closed it, as after a modal box.
void frmEnviar::attemptEnded(bool sent)
{
    Command1->setEnabled(true);
    const QPointer<frmEnviar> self(this);
    if (sent) {
        m_messageBox.show(SentBox, BoxTitle, MessageBox::Icon::Information, [self] {
            if (!self)
                return;
            self->Label1->hide();
            self->Label2->setText(QStringLiteral("Relatório enviado com sucesso."));
            self->blOK = true;
            self->m_sending = false;
        });
    } else {
        m_messageBox.show(FailedBox, BoxTitle, MessageBox::Icon::Information, [self] {
            if (!self)
                return;
            // Closed before "Reenviar" shows, so that a retry connects on a closed socket.
            self->m_delivery->close();
            self->Command2->show();
            self->Label1->hide();
            self->Label2->setText(QStringLiteral("O Relatório não foi enviado. Tente novamente."));
            self->m_sending = false;
        });
    }
}

void frmEnviar::Command1_Click()
{
    // Hides the window and emits finished(), on which the caller goes on and reads blOK.
    // Not while an attempt runs or its box is up: blOK is set only when the box closes.
    if (m_sending)
        return;
    done(blOK ? QDialog::Accepted : QDialog::Rejected);
}

void frmEnviar::reject()
{
    // Escape and the window's close control act as "Fechar", and like it do nothing during
    // an attempt.
    if (Command1->isEnabled())
        Command1_Click();
}

void frmEnviar::closeEvent(QCloseEvent* event)
{
    event->ignore();
    reject();
}

} // namespace halvorn
