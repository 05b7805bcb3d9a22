#include "frmMain.h"

#include "DailyTask.h"
#include "SettingsChecks.h"
#include "modControls.h"
#include "platform/MessageBox.h"
#include "report_client/ReportClient.h"
#include "settings/DraytekDb.h"
#include "settings/modEncriptSerial.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

namespace halvorn {
namespace {

constexpr int InvalidPropertyValue = 380; // an hour position the list does not have
constexpr int HourEntries = 24;
constexpr int DefaultHourIndex = 5; // the entry "6"
constexpr int BannerHeight = 56;    // px
const QColor BannerColor(0x1b, 0x3f, 0x73);

const QString ProcedureLoad = QStringLiteral("Form_Load");
const QString ProcedureSave = QStringLiteral("Command2_Click");

// The banner's left picture: a router with its aerials and status lights.
QPixmap routerPicture()
{
    QPixmap pm(72, BannerHeight);
    pm.fill(BannerColor);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xe8, 0xee, 0xf6), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(18, 30), QPointF(12, 8));
    p.drawLine(QPointF(54, 30), QPointF(60, 8));
    QPainterPath body;
    body.addRoundedRect(QRectF(6, 28, 60, 18), 5, 5);
    p.fillPath(body, QColor(0xf4, 0xf6, 0xfa));
    p.setPen(QPen(QColor(0x1b, 0x3f, 0x73), 1.5));
    p.drawPath(body);
    const QColor lights[] = {QColor(0x2e, 0xb8, 0x4f), QColor(0x2e, 0xb8, 0x4f),
                             QColor(0xf0, 0xa0, 0x20), QColor(0x2e, 0xb8, 0x4f)};
    for (int i = 0; i < 4; ++i) {
        p.setBrush(lights[i]);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(16 + i * 9, 37), 2.6, 2.6);
    }
    return pm;
}

// The banner's right picture, stretched over the rest of the strip: a gradient with the
// circular arrow of a restart.
QPixmap stripPicture()
{
    QPixmap pm(360, BannerHeight);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, pm.width(), 0);
    g.setColorAt(0, BannerColor);
    g.setColorAt(1, QColor(0x3f, 0x7f, 0xc4));
    p.fillRect(pm.rect(), g);
    QFont f = p.font();
    f.setPointSize(13);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(12, 0, pm.width() - 70, pm.height()), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("Reinício diário do router"));
    p.setPen(QPen(QColor(255, 255, 255, 200), 3, Qt::SolidLine, Qt::RoundCap));
    const QRectF arc(pm.width() - 50, 14, 28, 28);
    p.drawArc(arc, 60 * 16, 290 * 16);
    p.setBrush(QColor(255, 255, 255, 200));
    p.setPen(Qt::NoPen);
    const QPointF tip(arc.center().x() + 14 * std::cos(M_PI / 3),
                      arc.center().y() - 14 * std::sin(M_PI / 3));
    p.drawPolygon(QPolygonF({tip + QPointF(-6, -5), tip + QPointF(6, -3), tip + QPointF(-1, 7)}));
    return pm;
}

QLineEdit* passwordBox(QWidget* parent)
{
    auto* box = new QLineEdit(parent);
    box->setEchoMode(QLineEdit::Password);
    // One "*" for every character, whatever the style would show.
    box->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    return box;
}

QPushButton* button(const QString& caption, QWidget* parent)
{
    auto* b = new QPushButton(caption, parent);
    // Neither button is the dialog's default: Enter does not press them.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

template <typename W> W* named(W* w, const char* name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

} // namespace

frmMain::frmMain(const Services& services, QWidget* parent) : QDialog(parent), m_services(services)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("DraytekRouter Definições"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    Frame2 = named(new QFrame(this), "Frame2");
    Frame2->setFrameShape(QFrame::NoFrame);
    Image1 = named(new QLabel(Frame2), "Image1");
    Image1->setPixmap(routerPicture());
    Image2 = named(new QLabel(Frame2), "Image2");
    Image2->setPixmap(stripPicture());
    Image2->setScaledContents(true);
    Image2->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    Image2->setFixedHeight(BannerHeight);
    auto* bannerLayout = new QHBoxLayout(Frame2);
    bannerLayout->setContentsMargins(0, 0, 0, 0);
    bannerLayout->setSpacing(0);
    bannerLayout->addWidget(Image1);
    bannerLayout->addWidget(Image2, 1);

    Frame1 = named(new QGroupBox(this), "Frame1");
    Label1 = named(new QLabel(QStringLiteral("Draytek Router IP:"), Frame1), "Label1");
    Label2 = named(new QLabel(QStringLiteral("Admin Password:"), Frame1), "Label2");
    Label4 = named(new QLabel(QStringLiteral("Admin Password (Confirmação):"), Frame1), "Label4");
    Label3 = named(new QLabel(QStringLiteral("Reiniciar router sempre às:"), Frame1), "Label3");
    FXIP = named(new QLineEdit(QStringLiteral("192.168.1.1"), Frame1), "FXIP");
    FXPassword = named(passwordBox(Frame1), "FXPassword");
    FXPassword_Confirm = named(passwordBox(Frame1), "FXPassword_Confirm");
    FXHoras = named(new QComboBox(Frame1), "FXHoras");
    FXHoras->setEditable(false);
    for (auto* box : {FXIP, FXPassword, FXPassword_Confirm}) {
        box->setMinimumWidth(190);
        // No field has a length limit (a line edit's own is 32767 characters).
        box->setMaxLength(std::numeric_limits<int>::max());
    }
    FXHoras->setMinimumWidth(64);
    auto* fields = new QGridLayout(Frame1);
    fields->setColumnStretch(1, 1);
    fields->setHorizontalSpacing(12);
    const std::pair<QLabel*, QWidget*> rows[] = {
        {Label1, FXIP}, {Label2, FXPassword}, {Label4, FXPassword_Confirm}, {Label3, FXHoras}};
    int row = 0;
    for (const auto& [label, field] : rows) {
        fields->addWidget(label, row, 0);
        fields->addWidget(field, row, 1, field == FXHoras ? Qt::AlignLeft : Qt::Alignment());
        ++row;
    }

    Command2 = named(button(QStringLiteral("&OK"), this), "Command2");
    Command1 = named(button(QStringLiteral("&Cancelar"), this), "Command1");
    auto* buttons = new QHBoxLayout;
    // Spaced as the style spaces a dialog's button box, in the order the dialog has them.
    buttons->setSpacing(style()->combinedLayoutSpacing(
        QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Horizontal, nullptr, this));
    buttons->setContentsMargins(0, style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing), 0, 0);
    buttons->addStretch(1);
    buttons->addWidget(Command2);
    buttons->addWidget(Command1);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(10, 10, 10, 10);
    body->addWidget(Frame1);
    body->addLayout(buttons);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(Frame2);
    outer->addLayout(body);
    outer->setSizeConstraint(QLayout::SetFixedSize);

    setTabOrder(FXIP, FXPassword);
    setTabOrder(FXPassword, FXPassword_Confirm);
    setTabOrder(FXPassword_Confirm, FXHoras);
    setTabOrder(FXHoras, Command2);
    setTabOrder(Command2, Command1);
    FXIP->setFocus();

    connect(Command2, &QPushButton::clicked, this, &frmMain::Command2_Click);
    connect(Command1, &QPushButton::clicked, this, &frmMain::Command1_Click);
}

frmMain::~frmMain()
{
    restorePointer();
}

void frmMain::Form_Load()
{
    FXHoras->clear();
    for (int i = 1; i <= HourEntries; ++i)
        FXHoras->addItem(QString::number(i));
    FXHoras->setCurrentIndex(DefaultHourIndex);
    try {
        const DraytekDb db = DraytekDb::inFolder(m_services.settingsFolder);
        if (!db.exists())
            return;
        // One line at a time, so that a line that cannot be read (too long, say) leaves the
        // fields of the lines before it filled. The file is small: reading it again is cheap.
        for (qsizetype i = 0; i < 3; ++i) {
            const QStringList lines = db.readLines(i + 1);
            if (lines.size() <= i)
                break;
            const QString& line = lines.at(i);
            if (i == 0) {
                modControls::SetField(FXIP, line, modControls::DisplayKind::Text);
            } else if (i == 1) {
                modControls::SetField(FXPassword, m_services.cipher.DencriptSerial(line),
                                      modControls::DisplayKind::Text);
                modControls::SetField(FXPassword_Confirm, m_services.cipher.DencriptSerial(line),
                                      modControls::DisplayKind::Text);
            } else {
                applyHourLine(line);
            }
        }
    } catch (const Failure& failure) {
        reportFailure(m_services.reports, Reporters::vorlanset(), ProcedureLoad, failure);
    }
}

// A numeric third line selects the entry at position number - 1, so "0" leaves none
// selected; a position the list does not have is a failure. Anything else is ignored.
void frmMain::applyHourLine(const QString& line)
{
    const auto number = modControls::readAsNumber(line, m_services.locale);
    if (!number)
        return;
    const double position = std::nearbyint(*number - 1);
    if (position < -1 || position >= FXHoras->count())
        throw Failure(InvalidPropertyValue, QStringLiteral("Invalid property value"));
    FXHoras->setCurrentIndex(static_cast<int>(position));
}

void frmMain::Command2_Click()
{
    if (m_saving)
        return;
    const SettingsInput input{FXIP->text(), FXPassword->text(), FXPassword_Confirm->text(),
                              FXHoras->currentIndex() >= 0 ? FXHoras->currentText() : QString()};
    const auto refusal = firstRefusal(input, [this](const QString& password) {
        return m_services.cipher.firstUnstorableCharacter(password);
    });
    if (refusal) {
        m_services.messages.show(*refusal, SettingsMessages::title(),
                                 MessageBox::Icon::Information);
        return;
    }
    // Checked before Draytek.db is written: a refusal saves nothing at all.
    if (!m_services.scheduler.canCarryProgramPath()) {
        m_services.messages.show(SettingsMessages::unschedulableFolder(), SettingsMessages::title(),
                                 MessageBox::Icon::Information);
        return;
    }
    const int hour = *dailyHour(input.hourEntry);

    showBusyPointer();
    try {
        const QString enciphered = m_services.cipher.EncriptSerial(input.password);
        // The check above makes this hold; should the cipher still fail (it has reported
        // why), an empty or shortened password line must not be written.
        if (enciphered.size() != input.password.size())
            throw Failure(ErrorNumber::InvalidProcedureCall,
                          QStringLiteral("The password could not be enciphered"));
        DraytekDb::inFolder(m_services.settingsFolder)
            .write(input.address, enciphered, input.hourEntry);
    } catch (const Failure& failure) {
        saveFailed(failure, SettingsMessages::settingsNotSaved(failure, m_services.settingsFolder,
                                                               input.address.contains(u'\r') ||
                                                                   input.address.contains(u'\n')));
        return;
    }

    m_saving = true;
    Command2->setEnabled(false);
    Command1->setEnabled(false);
    m_services.scheduler.replaceDailyTask(hour, [this](std::optional<Failure> failure) {
        m_saving = false;
        Command2->setEnabled(true);
        Command1->setEnabled(true);
        if (failure) {
            saveFailed(*failure, SettingsMessages::taskNotReplaced(*failure));
            return;
        }
        restorePointer();
        done(QDialog::Accepted);
    });
}

void frmMain::Command1_Click()
{
    if (m_saving)
        return;
    done(QDialog::Rejected);
}

void frmMain::saveFailed(const Failure& failure, const QString& message)
{
    restorePointer();
    reportFailure(m_services.reports, Reporters::vorlanset(), ProcedureSave, failure);
    // The report may be stored silently: the user is told here why OK did not close.
    m_services.messages.show(message, SettingsMessages::title(), MessageBox::Icon::Warning);
}

void frmMain::showBusyPointer()
{
    if (m_busyPointer)
        return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    m_busyPointer = true;
}

void frmMain::restorePointer()
{
    if (!m_busyPointer)
        return;
    QGuiApplication::restoreOverrideCursor();
    m_busyPointer = false;
}

void frmMain::keyPressEvent(QKeyEvent* event)
{
    // The dialog has no default and no cancel button: Enter and Escape do nothing here.
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Enter:
    case Qt::Key_Return:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void frmMain::closeEvent(QCloseEvent* event)
{
    // While the daily task is being replaced the dialog stays: the save ends it.
    if (m_saving) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace halvorn
