#include "editor/frmMain.h"
#include "editor/DailyTask.h"
#include "editor/SettingsChecks.h"
#include "editor/modCode.h"
#include "editor/modControls.h"
#include "platform/TextCodec.h"
#include "settings/DraytekDb.h"
#include "settings/MachineSerial.h"
#include "settings/modEncriptSerial.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace halvorn;
using halvorn::test::RecordingMessageBox;
using halvorn::test::RecordingReportService;

namespace {

// The daily task as a list of calls. By default a call succeeds at once; `hold` keeps its
// outcome for the test to give later, `fail` makes it fail.
class FakeScheduler final : public DailyTaskScheduler
{
public:
    void replaceDailyTask(int hour, Done done) override
    {
        hours.append(hour);
        const QCursor* cursor = QGuiApplication::overrideCursor();
        pointerDuringCall = cursor ? cursor->shape() : Qt::ArrowCursor;
        if (hold) {
            pending = std::move(done);
            return;
        }
        done(fail);
    }
    bool canCarryProgramPath() const override { return carries; }
    QList<int> hours;
    bool carries = true; // whether the task can name Vorlan's folder
    Qt::CursorShape pointerDuringCall = Qt::ArrowCursor;
    bool hold = false;
    std::optional<Failure> fail;
    Done pending;
};

QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class FrmMainTest : public ::testing::Test
{
protected:
    // A key of 9 digits (codes 49..57), so plain ASCII passwords are always storable.
    FixedVolumeSerial serial{123456789};
    RecordingReportService reports;
    modEncriptSerial cipher{serial, reports};
    FakeScheduler scheduler;
    RecordingMessageBox messages;
    QTemporaryDir folder;

    frmMain::Services services(const QString& settingsFolder = {})
    {
        return {settingsFolder.isEmpty() ? folder.path() : settingsFolder,
                cipher,
                scheduler,
                messages,
                reports,
                QLocale::c()};
    }
    QString dbPath() const { return folder.filePath(QStringLiteral("Draytek.db")); }
    void writeDb(const QByteArray& bytes) const
    {
        QFile f(dbPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A dialog made and filled as Vorlanset starts it.
    std::unique_ptr<frmMain> open()
    {
        auto form = std::make_unique<frmMain>(services());
        form->Form_Load();
        form->show();
        return form;
    }
    void fill(frmMain& form, const QString& address, const QString& password,
              const QString& confirmation)
    {
        form.FXIP->setText(address);
        form.FXPassword->setText(password);
        form.FXPassword_Confirm->setText(confirmation);
    }
    ReportTexts saveReport(const QString& description) const
    {
        return {QStringLiteral("Halvorn Software"), QStringLiteral("Vorlanset"),
                QStringLiteral("frmMain"), QStringLiteral("Command2_Click"), description};
    }
};

TEST_F(FrmMainTest, OpensWithItsDefaultsWhenThereIsNoFile)
{
    QPointer<frmMain> form = modCode::Main(services());
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isModal());
    EXPECT_EQ(form->parentWidget(), nullptr);
    EXPECT_TRUE(form->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("DraytekRouter Definições"));

    EXPECT_EQ(form->Label1->text(), QStringLiteral("Draytek Router IP:"));
    EXPECT_EQ(form->Label2->text(), QStringLiteral("Admin Password:"));
    EXPECT_EQ(form->Label4->text(), QStringLiteral("Admin Password (Confirmação):"));
    EXPECT_EQ(form->Label3->text(), QStringLiteral("Reiniciar router sempre às:"));
    EXPECT_TRUE(form->Frame1->title().isEmpty());

    EXPECT_EQ(form->FXIP->text(), QStringLiteral("192.168.1.1"));
    for (QLineEdit* box : {form->FXPassword, form->FXPassword_Confirm}) {
        EXPECT_TRUE(box->text().isEmpty());
        EXPECT_EQ(box->echoMode(), QLineEdit::Password);
        EXPECT_EQ(box->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, box),
                  '*');
    }
    QStringList entries;
    for (int i = 0; i < form->FXHoras->count(); ++i)
        entries << form->FXHoras->itemText(i);
    QStringList expected;
    for (int i = 1; i <= 24; ++i)
        expected << QString::number(i);
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(form->FXHoras->currentText(), QStringLiteral("6"));
    EXPECT_FALSE(form->FXHoras->isEditable());
    EXPECT_LT(form->FXHoras->width(), form->FXIP->width());

    EXPECT_EQ(form->Command2->text(), QStringLiteral("&OK"));
    EXPECT_EQ(form->Command1->text(), QStringLiteral("&Cancelar"));
    for (QPushButton* b : {form->Command2, form->Command1}) {
        EXPECT_FALSE(b->isDefault());
        EXPECT_FALSE(b->autoDefault());
    }
    // Below the fields, on the right, OK to the left of Cancelar.
    const QRect group = form->Frame1->geometry();
    const QRect ok = form->Command2->geometry();
    const QRect cancel = form->Command1->geometry();
    EXPECT_GE(ok.top(), group.bottom());
    EXPECT_LT(ok.right(), cancel.left());
    EXPECT_GT(ok.left(), group.center().x());
    EXPECT_LT(form->Frame2->geometry().bottom(), group.top());

    QList<QWidget*> chain;
    QWidget* w = form->FXIP;
    for (int i = 0; i < 6; ++i, w = w->nextInFocusChain()) {
        while (w->focusPolicy() == Qt::NoFocus)
            w = w->nextInFocusChain();
        chain << w;
    }
    const QList<QWidget*> order = {form->FXIP,    form->FXPassword, form->FXPassword_Confirm,
                                   form->FXHoras, form->Command2,   form->Command1};
    EXPECT_EQ(chain, order);
    EXPECT_TRUE(reports.reports.isEmpty());
    form->close();
}

TEST_F(FrmMainTest, ShowsWhatASaveOnThisMachineWrote)
{
    const QString password = QStringLiteral("Pa§ w0rd~");
    DraytekDb::inFolder(folder.path())
        .write(QStringLiteral("router.invalid"), cipher.EncriptSerial(password),
               QStringLiteral("13"));
    auto form = open();
    EXPECT_EQ(form->FXIP->text(), QStringLiteral("router.invalid"));
    EXPECT_EQ(form->FXPassword->text(), password);
    EXPECT_EQ(form->FXPassword_Confirm->text(), password);
    EXPECT_EQ(form->FXHoras->currentText(), QStringLiteral("13"));
    for (QLineEdit* box : {form->FXIP, form->FXPassword, form->FXPassword_Confirm})
        EXPECT_TRUE(box->property(modControls::TagProperty).toString().isEmpty());
    EXPECT_TRUE(reports.reports.isEmpty());
}

TEST_F(FrmMainTest, TheThirdLineSelectsTheHourWhenItCan)
{
    struct Row
    {
        const char* name;
        QByteArray file;
        int index;            // selected entry, -1 for none
        const char* reported; // the Form_Load report's description, or null
    };
    const Row rows[] = {
        {"hour_24", "h\r\n\r\n24\r\n", 23, nullptr},
        {"zero_selects_none", "h\r\n\r\n0\r\n", -1, nullptr},
        {"no_such_entry_reported", "h\r\n\r\n30\r\n", 5, "Invalid property value"},
        {"negative_reported", "h\r\n\r\n-4\r\n", 5, "Invalid property value"},
        {"not_a_number_ignored", "h\r\n\r\nsix\r\n", 5, nullptr},
        {"empty_ignored", "h\r\n\r\n\r\n", 5, nullptr},
        {"two_lines_keep_default", "h\r\n\r\n", 5, nullptr},
        {"no_final_line_end", "h\r\n\r\n9", 8, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reports.reports.clear();
        writeDb(row.file);
        auto form = open();
        EXPECT_EQ(form->FXHoras->currentIndex(), row.index);
        EXPECT_EQ(form->FXIP->text(), QStringLiteral("h"));
        if (row.reported) {
            ASSERT_EQ(reports.reports.size(), 1);
            EXPECT_EQ(reports.reports.at(0),
                      (ReportTexts{QStringLiteral("Halvorn Software"), QStringLiteral("Vorlanset"),
                                   QStringLiteral("frmMain"), QStringLiteral("Form_Load"),
                                   QLatin1String(row.reported)}));
        } else {
            EXPECT_TRUE(reports.reports.isEmpty());
        }
    }
}

TEST_F(FrmMainTest, AnUnreadableFileIsReportedAndTheDefaultsStay)
{
    // A folder where the file should be: it exists but cannot be read as a file.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("Draytek.db")));
    auto form = open();
    EXPECT_EQ(form->FXIP->text(), QStringLiteral("192.168.1.1"));
    EXPECT_EQ(form->FXHoras->currentText(), QStringLiteral("6"));
    ASSERT_EQ(reports.reports.size(), 1);
    EXPECT_EQ(reports.reports.at(0).procedure, QStringLiteral("Form_Load"));
}

TEST_F(FrmMainTest, OkRefusesWithTheFirstFailedCheckAndSavesNothing)
{
    struct Row
    {
        const char* name;
        QString address;
        QString password;
        QString confirmation;
        bool noHour;
        QString message;
        bool folderRefused = false;
    };
    const Row rows[] = {
        {"no_address_first", "", "", "", false, SettingsMessages::noAddress()},
        {"no_password", "r", "", "", false, SettingsMessages::noPassword()},
        {"no_confirmation", "r", "pw", "", false, SettingsMessages::passwordsDiffer()},
        {"case_differs", "r", "Secret", "secret", false, SettingsMessages::passwordsDiffer()},
        // 'ÿ' (255) shifted by any key code is over 255: the cipher cannot store it.
        {"unstorable_character", "r", "abÿ", "abÿ", false, SettingsMessages::unstorablePassword(3)},
        // '¿' (191) + '1' (49), the first key code, is 240: stored faithfully; but no hour.
        {"no_hour_selected", "r", "¿", "¿", true, SettingsMessages::noHour()},
        // Everything typed is fine, but the daily task could not start Vorlan where it is.
        {"folder_the_task_cannot_name", "r", "pw", "pw", false,
         SettingsMessages::unschedulableFolder(), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        messages.shown.clear();
        auto form = open();
        fill(*form, row.address, row.password, row.confirmation);
        if (row.noHour)
            form->FXHoras->setCurrentIndex(-1);
        scheduler.carries = !row.folderRefused;
        QSignalSpy finished(form.get(), &QDialog::finished);
        form->Command2->click();
        ASSERT_EQ(messages.shown.size(), 1);
        EXPECT_EQ(messages.shown.at(0).text, row.message);
        EXPECT_EQ(messages.shown.at(0).title, QStringLiteral("Vorlanset"));
        EXPECT_EQ(messages.shown.at(0).icon, MessageBox::Icon::Information);
        EXPECT_TRUE(form->isVisible());
        EXPECT_TRUE(finished.isEmpty());
        EXPECT_EQ(form->FXIP->text(), row.address);
        EXPECT_EQ(form->FXPassword->text(), row.password);
        EXPECT_FALSE(QFile::exists(dbPath()));
        EXPECT_TRUE(scheduler.hours.isEmpty());
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
    EXPECT_TRUE(reports.reports.isEmpty());
}

TEST_F(FrmMainTest, OkWritesThreeLinesReplacesTheTaskAndCloses)
{
    struct Row
    {
        const char* name;
        QString address;
        int hourIndex;
        QByteArray hourLine;
        int taskHour;
    };
    const Row rows[] = {
        {"spaces_saved_unchanged", "   ", 5, "6", 6},
        {"hour_24_is_midnight", "router.invalid", 23, "24", 0},
        {"first_hour", "10.0.0.1", 0, "1", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        scheduler.hours.clear();
        const QString password = QStringLiteral("Pa§ w0rd~");
        auto form = open();
        fill(*form, row.address, password, password);
        form->FXHoras->setCurrentIndex(row.hourIndex);
        QSignalSpy finished(form.get(), &QDialog::finished);
        form->Command2->click();

        EXPECT_TRUE(messages.shown.isEmpty());
        const QByteArray written = readBytes(dbPath());
        const QByteArray enciphered = toAnsi(cipher.EncriptSerial(password));
        EXPECT_EQ(written,
                  toAnsi(row.address) + "\r\n" + enciphered + "\r\n" + row.hourLine + "\r\n");
        EXPECT_EQ(enciphered.size(), password.size());
        EXPECT_EQ(QFile::permissions(dbPath()) & 0x0077, 0) << "readable by others";
        EXPECT_EQ(scheduler.hours, QList<int>{row.taskHour});
        EXPECT_EQ(scheduler.pointerDuringCall, Qt::WaitCursor);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        ASSERT_EQ(finished.size(), 1);
        EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Accepted);
        EXPECT_FALSE(form->isVisible());
        // What was saved comes back in the next dialog.
        auto again = open();
        EXPECT_EQ(again->FXIP->text(), row.address);
        EXPECT_EQ(again->FXPassword->text(), password);
        EXPECT_EQ(again->FXHoras->currentIndex(), row.hourIndex);
    }
    EXPECT_TRUE(reports.reports.isEmpty());
}

TEST_F(FrmMainTest, CancelWritesNothing)
{
    writeDb("old\r\n\r\n7\r\n");
    auto form = open();
    fill(*form, QStringLiteral("new"), QStringLiteral("a"), QStringLiteral("a"));
    QSignalSpy finished(form.get(), &QDialog::finished);
    form->Command1->click();
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Rejected);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(readBytes(dbPath()), QByteArray("old\r\n\r\n7\r\n"));
    EXPECT_TRUE(scheduler.hours.isEmpty());
}

TEST_F(FrmMainTest, AFileThatCannotBeWrittenIsReportedAndTheDialogStays)
{
    // The settings folder lies under a regular file: not even root can create it.
    QFile blocker(folder.filePath(QStringLiteral("plain-file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    frmMain form(services(folder.filePath(QStringLiteral("plain-file/sub"))));
    form.Form_Load();
    form.show();
    fill(form, QStringLiteral("r"), QStringLiteral("pw"), QStringLiteral("pw"));
    QSignalSpy finished(&form, &QDialog::finished);
    form.Command2->click();

    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(scheduler.hours.isEmpty());
    ASSERT_EQ(reports.reports.size(), 1);
    EXPECT_EQ(reports.reports.at(0).procedure, QStringLiteral("Command2_Click"));
    EXPECT_EQ(reports.reports.at(0).className, QStringLiteral("frmMain"));
    EXPECT_FALSE(reports.reports.at(0).description.trimmed().isEmpty());
    EXPECT_TRUE(messages.shown.isEmpty());
}

TEST_F(FrmMainTest, ATaskThatCannotBeReplacedIsReportedAndTheDialogStays)
{
    scheduler.fail = Failure(DailyTaskError::ToolFailed, QStringLiteral("crontab said no"));
    auto form = open();
    fill(*form, QStringLiteral("r"), QStringLiteral("pw"), QStringLiteral("pw"));
    form->Command2->click();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->Command2->isEnabled());
    EXPECT_TRUE(form->Command1->isEnabled());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(reports.reports, QList<ReportTexts>{saveReport(QStringLiteral("crontab said no"))});
}

TEST_F(FrmMainTest, StaysOpenWhileTheTaskIsBeingReplaced)
{
    scheduler.hold = true;
    auto form = open();
    fill(*form, QStringLiteral("r"), QStringLiteral("pw"), QStringLiteral("pw"));
    QSignalSpy finished(form.get(), &QDialog::finished);
    form->Command2->click();
    ASSERT_TRUE(scheduler.pending);
    EXPECT_TRUE(form->isSaving());
    EXPECT_FALSE(form->close());
    form->Command1_Click();
    form->Command2_Click();
    EXPECT_EQ(scheduler.hours.size(), 1);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);

    scheduler.pending(std::nullopt);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Accepted);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(FrmMainTest, EnterAndEscapeDoNothingAccessKeysPressTheButtons)
{
    auto form = open();
    fill(*form, QStringLiteral("r"), QStringLiteral("pw"), QStringLiteral("pw"));
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QSignalSpy finished(form.get(), &QDialog::finished);
    for (QWidget* target : std::initializer_list<QWidget*>{form->FXIP, form->FXPassword,
                                                           form->FXHoras, form->Command2}) {
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Return);
        QTest::keyClick(target, Qt::Key_Enter);
        QTest::keyClick(target, Qt::Key_Escape);
    }
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_TRUE(scheduler.hours.isEmpty());
    EXPECT_TRUE(messages.shown.isEmpty());

    form->FXIP->setFocus();
    // An access key presses its button the way a click does, a moment later.
    QTest::keyClick(form->FXIP, Qt::Key_O, Qt::AltModifier);
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(scheduler.hours, QList<int>{6});

    auto other = open();
    QApplication::setActiveWindow(other.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(other.get()));
    QSignalSpy cancelled(other.get(), &QDialog::finished);
    QTest::keyClick(other->FXIP, Qt::Key_C, Qt::AltModifier);
    ASSERT_TRUE(cancelled.wait(5000));
    EXPECT_EQ(cancelled.at(0).at(0).toInt(), QDialog::Rejected);
}

} // namespace
