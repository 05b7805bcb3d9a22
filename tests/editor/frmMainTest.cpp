/*
 * Tests the settings dialog frmMain with real widgets, on services the fixture builds: a temporary
 * settings folder, a cipher keyed by a fixed serial, a fake daily-task scheduler, and recording
 * message box and report services. Each test writes the settings file directly or leaves it
 * absent, opens the dialog through Form_Load, fills fields and clicks buttons. It then checks the
 * three CRLF lines written, the hour handed to the scheduler, the messages shown and the reports
 * filed. The scheduler fake can hold its outcome, so a test can watch the dialog while a save is
 * still in progress. The last test installs the suite's translations and removes them again.
 */
#include "editor/frmMain.h"
#include "editor/DailyTask.h"
#include "editor/SettingsChecks.h"
#include "editor/modCode.h"
#include "editor/modControls.h"
#include "platform/SuiteLook.h"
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
#include <QFileInfo>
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
#include <QTranslator>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace halvorn;
using halvorn::test::RecordingMessageBox;
using halvorn::test::RecordingReportService;

namespace {

// The daily task as a list of calls. By default a call succeeds at once; `hold` keeps its
// outcome for the test to give later, `fail` makes it fail.
class FakeScheduler final : public DailyTaskScheduler
{
public:
    // The hour is recorded before the outcome is chosen, so a held or failing call is still
    // counted. The dialog is expected to call this exactly once per accepted OK.
    void replaceDailyTask(int hour, Done done) override
    {
        hours.append(hour);
        // Captures the pointer at the moment of the call; the tests expect Qt::WaitCursor here, so
        // the dialog must set its override cursor before it calls the scheduler.
        const QCursor* cursor = QGuiApplication::overrideCursor();
        pointerDuringCall = cursor ? cursor->shape() : Qt::ArrowCursor;
        if (hold) {
            // The kept callback lets a test finish the save later, as
            // StaysOpenWhileTheTaskIsBeingReplaced does with pending(std::nullopt).
            pending = std::move(done);
            return;
        }
        // With fail left empty this reports success at once, which is the default for every test
        // that does not set fail or hold.
        done(fail);
    }
    // Setting carries to false makes the dialog refuse OK with
    // SettingsMessages::unschedulableFolder() before anything is written.
    bool canCarryProgramPath() const override { return carries; }
    QList<int> hours;
    bool carries = true; // whether the task can name Vorlan's folder
    Qt::CursorShape pointerDuringCall = Qt::ArrowCursor;
    bool hold = false;
    std::optional<Failure> fail;
    Done pending;
};

// A file that cannot be opened yields the "<missing>" marker instead of empty bytes, so comparing
// it with an expected file content fails visibly.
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
    // Members are built in declaration order, so serial and reports already exist when cipher is
    // constructed from them; moving cipher above them would hand it unbuilt objects.
    modEncriptSerial cipher{serial, reports};
    FakeScheduler scheduler;
    RecordingMessageBox messages;
    // Each test gets a fresh folder, deleted with the fixture, so no settings file leaks from one
    // test into the next.
    QTemporaryDir folder;

    // An empty argument means the fixture's own folder; only the write-failure test passes another
    // one.
    frmMain::Services services(const QString& settingsFolder = {})
    {
        return {settingsFolder.isEmpty() ? folder.path() : settingsFolder,
                cipher,
                scheduler,
                messages,
                reports,
                QLocale::c()};
    }
    // The settings file's name inside the folder; the tests write and inspect it under this name.
    QString dbPath() const { return folder.filePath(QStringLiteral("Draytek.db")); }
    void writeDb(const QByteArray& bytes) const
    {
        QFile f(dbPath());
        // ASSERT_TRUE in a void helper returns from the helper only; the calling test carries on,
        // and its later expectations then fail instead.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A dialog made and filled as Vorlanset starts it.
    std::unique_ptr<frmMain> open()
    {
        // Form_Load reads the settings file into the fields; it runs before show so every test
        // sees the dialog already filled.
        auto form = std::make_unique<frmMain>(services());
        form->Form_Load();
        form->show();
        return form;
    }
    void fill(frmMain& form, const QString& address, const QString& password,
              const QString& confirmation)
    {
        // setText changes the fields without key events, so no shortcut or Return handling is
        // involved.
        form.FXIP->setText(address);
        form.FXPassword->setText(password);
        form.FXPassword_Confirm->setText(confirmation);
    }
    // The report the dialog files from Command2_Click when the daily task cannot be replaced;
    // description carries the scheduler's failure text.
    ReportTexts saveReport(const QString& description) const
    {
        return {QStringLiteral("Halvorn Software"), QStringLiteral("Vorlanset"),
                QStringLiteral("frmMain"), QStringLiteral("Command2_Click"), description};
    }
};

TEST_F(FrmMainTest, OpensWithItsDefaultsWhenThereIsNoFile)
{
    // The dialog deletes itself on close (WA_DeleteOnClose), so a QPointer is used: it becomes
    // null rather than dangling once the form is gone.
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
    // The hour list must read "1" to "24" in order, so an entry's index is its hour minus one: "6"
    // is index 5 and "24" is index 23.
    QStringList entries;
    for (int i = 0; i < form->FXHoras->count(); ++i)
        entries << form->FXHoras->itemText(i);
    QStringList expected;
    for (int i = 1; i <= 24; ++i)
        expected << QString::number(i);
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(form->FXHoras->currentText(), QStringLiteral("6"));
    EXPECT_FALSE(form->FXHoras->isEditable());
    // The hour box must be narrower than the address box.
    EXPECT_LT(form->FXHoras->width(), form->FXIP->width());

    EXPECT_EQ(form->Command2->text(), QStringLiteral("&OK"));
    EXPECT_EQ(form->Command1->text(), QStringLiteral("&Cancelar"));
    for (QPushButton* b : {form->Command2, form->Command1}) {
        EXPECT_FALSE(b->isDefault());
        EXPECT_FALSE(b->autoDefault());
    }
    // Below the fields, on the right, OK to the left of Cancelar.
    const QRect group = form->Frame1->geometry();
    // OK sits below the group box, in its right half, to the left of Cancelar; the second group
    // box lies above the first.
    const QRect ok = form->Command2->geometry();
    const QRect cancel = form->Command1->geometry();
    EXPECT_GE(ok.top(), group.bottom());
    EXPECT_LT(ok.right(), cancel.left());
    EXPECT_GT(ok.left(), group.center().x());
    EXPECT_LT(form->Frame2->geometry().bottom(), group.top());

    // Walks six stops of the focus chain from FXIP, skipping widgets with Qt::NoFocus such as
    // labels and group boxes, to get the Tab order a user would follow.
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
    // Closing deletes the dialog, since it was made with WA_DeleteOnClose.
    form->close();
}

TEST_F(FrmMainTest, ShowsWhatASaveOnThisMachineWrote)
{
    // A password with a space and non-ASCII characters must come back exactly after enciphering,
    // writing, reading and deciphering.
    const QString password = QStringLiteral("Pa§ w0rd~");
    DraytekDb::inFolder(folder.path())
        .write(QStringLiteral("router.invalid"), cipher.EncriptSerial(password),
               QStringLiteral("13"));
    auto form = open();
    EXPECT_EQ(form->FXIP->text(), QStringLiteral("router.invalid"));
    EXPECT_EQ(form->FXPassword->text(), password);
    EXPECT_EQ(form->FXPassword_Confirm->text(), password);
    EXPECT_EQ(form->FXHoras->currentText(), QStringLiteral("13"));
    // After loading, TagProperty stays empty on each line edit.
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
    // Each file has the address "h", an empty password line and a third line. "24" selects index
    // 23; "0" selects nothing (-1) with no report; "30" and "-4" keep the default index 5 and file
    // one "Invalid property value" report from Form_Load; "six" and an empty line keep index 5
    // silently; a last line "9" with no line end still selects index 8.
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
        // Reports are cleared on every row because the fixture, and so the recorder, is shared by
        // all rows; writeDb overwrites the file each time.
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

TEST_F(FrmMainTest, AFolderNamedLikeTheFileIsNoFile)
{
    // A folder carrying the settings file's name is treated as no file: defaults are shown and
    // nothing is reported.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("Draytek.db")));
    auto form = open();
    EXPECT_EQ(form->FXIP->text(), QStringLiteral("192.168.1.1"));
    EXPECT_EQ(form->FXHoras->currentText(), QStringLiteral("6"));
    EXPECT_TRUE(reports.reports.isEmpty());
}

// A line that cannot be read stops the filling there: what came before it stays shown.
TEST_F(FrmMainTest, AFailedLineKeepsTheLinesReadBeforeIt)
{
    // The password line holds the cipher's output in the same toAnsi bytes the dialog writes, and
    // tooLong is one byte over the reader's MaxLineBytes bound.
    const QByteArray password = toAnsi(cipher.EncriptSerial(QStringLiteral("pw1")));
    const QByteArray tooLong(DraytekDb::MaxLineBytes + 1, 'x');
    const struct
    {
        const char* name;
        QByteArray file;
        QString address;
        QString password;
    } cases[] = {
        {"third line too long", "router.lan\r\n" + password + "\r\n" + tooLong + "\r\n",
         QStringLiteral("router.lan"), QStringLiteral("pw1")},
        {"second line too long", "router.lan\r\n" + tooLong + "\r\n6\r\n",
         QStringLiteral("router.lan"), QString()},
        {"hour with no entry", "router.lan\r\n" + password + "\r\n30\r\n",
         QStringLiteral("router.lan"), QStringLiteral("pw1")},
    };
    // In each case the fields keep what the lines before the failing one gave, the hour stays at
    // the default "6", and exactly one Form_Load report is filed. A too-long second line therefore
    // leaves both password boxes empty while the address stays.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reports.reports.clear();
        writeDb(c.file);
        auto form = open();
        EXPECT_EQ(form->FXIP->text(), c.address);
        EXPECT_EQ(form->FXPassword->text(), c.password);
        EXPECT_EQ(form->FXPassword_Confirm->text(), c.password);
        EXPECT_EQ(form->FXHoras->currentText(), QStringLiteral("6"));
        ASSERT_EQ(reports.reports.size(), 1);
        EXPECT_EQ(reports.reports.at(0).procedure, QStringLiteral("Form_Load"));
    }
}

// Text longer than a line edit's own limit of 32767 characters is kept whole as typed (the
// settings file's own bound on a line is the reader's and the writer's business).
TEST_F(FrmMainTest, FieldsHaveNoLengthLimit)
{
    // 40000 and 33000 characters exceed a line edit's default limit of 32767, so these sizes only
    // come back whole if the dialog lifts that limit.
    const QString address(40000, u'a');
    writeDb("192.0.2.1\r\n\r\n6\r\n");
    auto form = open();
    const QString password(33000, u'p');
    fill(*form, address, password, password);
    EXPECT_EQ(form->FXIP->text().size(), address.size());
    EXPECT_EQ(form->FXPassword->text().size(), password.size());
    EXPECT_EQ(form->FXPassword_Confirm->text().size(), password.size());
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
    // The checks run in this order: address, password, a confirmation equal to it (case counts),
    // whether the cipher can store the password, a selected hour, then whether the task can name
    // the program's folder. Only the first failing check shows a message.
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
        // Only the last row turns carries off; the others must fail on an earlier check while the
        // scheduler would accept.
        scheduler.carries = !row.folderRefused;
        QSignalSpy finished(form.get(), &QDialog::finished);
        form->Command2->click();
        // A refusal shows exactly one information box titled with the program's name, keeps the
        // dialog open with what was typed, writes no file, calls no scheduler and leaves no
        // override cursor behind.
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
    // Each row gives the address, the hour entry to select, the third line expected in the file,
    // and the hour the task receives. Entry 23 is written as "24" but the task gets hour 0; an
    // address of only spaces is saved unchanged.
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
        // The expected password line is the cipher's output in toAnsi bytes; its length equals the
        // password's, one byte per character.
        const QByteArray enciphered = toAnsi(cipher.EncriptSerial(password));
        EXPECT_EQ(written,
                  toAnsi(row.address) + "\r\n" + enciphered + "\r\n" + row.hourLine + "\r\n");
        EXPECT_EQ(enciphered.size(), password.size());
        // The mask 0077 covers the group and other permission bits, so the file must be readable
        // and writable by its owner only.
        EXPECT_EQ(QFile::permissions(dbPath()) & 0x0077, 0) << "readable by others";
        EXPECT_EQ(scheduler.hours, QList<int>{row.taskHour});
        // The wait pointer is shown while the scheduler runs and removed once the save ends.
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
    // Cancelar rejects the dialog and leaves the old file byte for byte, with no scheduler call.
    form->Command1->click();
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Rejected);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(readBytes(dbPath()), QByteArray("old\r\n\r\n7\r\n"));
    EXPECT_TRUE(scheduler.hours.isEmpty());
}

// A save that fails is reported by the convention and, since the report may be stored
// silently, told to the user in a message box; the dialog stays open and the task is kept.
TEST_F(FrmMainTest, AFileThatCannotBeWrittenIsToldReportedAndTheDialogStays)
{
    // Under a regular file no folder can be made, not even by root.
    QFile blocker(folder.filePath(QStringLiteral("plain-file")));
    // Creating a regular file here makes "plain-file/sub" a folder that cannot exist or be made.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QTemporaryDir readOnly;
    ASSERT_TRUE(readOnly.isValid());
    // Owner read and execute only, so a non-root user cannot create the settings file in this
    // folder.
    ASSERT_TRUE(QFile::setPermissions(readOnly.path(), QFile::ReadOwner | QFile::ExeOwner));
    QTemporaryDir withFolder;
    ASSERT_TRUE(withFolder.isValid());
    // A folder occupies the settings file's name, so writing the file itself must fail.
    ASSERT_TRUE(QDir(withFolder.path()).mkdir(QStringLiteral("Draytek.db")));
    const struct
    {
        const char* name;
        QString settingsFolder;
        QString address;
        QString messageHas;
        bool skipAsRoot; // root writes into any folder
    } cases[] = {
        {"folder missing", folder.filePath(QStringLiteral("plain-file/sub")), QStringLiteral("r"),
         QStringLiteral("a pasta %1 não existe.")
             .arg(folder.filePath(QStringLiteral("plain-file/sub"))),
         false},
        {"folder not writable", readOnly.path(), QStringLiteral("r"),
         QStringLiteral("não tem permissão para escrever na pasta %1.").arg(readOnly.path()), true},
        {"a folder in the file's place", withFolder.path(), QStringLiteral("r"),
         QStringLiteral("Não foi possível guardar as definições na pasta %1.")
             .arg(withFolder.path()),
         false},
        {"address with a line break", folder.path(), QStringLiteral("router\nlan"),
         QStringLiteral("não pode ter mudanças de linha"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Root ignores folder permissions, so the read-only case would save successfully and is
        // skipped.
        if (c.skipAsRoot && ::geteuid() == 0)
            continue;
        reports.reports.clear();
        messages.shown.clear();
        // Built on the stack rather than through open(), because each case needs its own settings
        // folder.
        frmMain form(services(c.settingsFolder));
        form.Form_Load();
        form.show();
        fill(form, c.address, QStringLiteral("pw"), QStringLiteral("pw"));
        QSignalSpy finished(&form, &QDialog::finished);
        // Every case must fail while saving, before the scheduler is reached: the dialog stays
        // open, one Command2_Click report is filed, a warning box explains the cause, and no
        // settings file appears.
        form.Command2->click();

        EXPECT_TRUE(form.isVisible());
        EXPECT_TRUE(finished.isEmpty());
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_TRUE(scheduler.hours.isEmpty());
        ASSERT_EQ(reports.reports.size(), 1);
        EXPECT_EQ(reports.reports.at(0).procedure, QStringLiteral("Command2_Click"));
        EXPECT_EQ(reports.reports.at(0).className, QStringLiteral("frmMain"));
        EXPECT_FALSE(reports.reports.at(0).description.trimmed().isEmpty());
        ASSERT_EQ(messages.shown.size(), 1);
        EXPECT_EQ(messages.shown.at(0).title, QStringLiteral("Vorlanset"));
        EXPECT_EQ(messages.shown.at(0).icon, MessageBox::Icon::Warning);
        EXPECT_TRUE(messages.shown.at(0).text.contains(c.messageHas))
            << messages.shown.at(0).text.toStdString();
        EXPECT_FALSE(QFileInfo(QDir(c.settingsFolder).filePath("Draytek.db")).isFile());
    }
    // Write permission is given back so QTemporaryDir can delete the folder.
    QFile::setPermissions(readOnly.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(FrmMainTest, ATaskThatCannotBeReplacedIsToldReportedAndTheDialogStays)
{
    const struct
    {
        const char* name;
        Failure failure;
        QString messageHas;
    } cases[] = {
        {"crontab missing", Failure(DailyTaskError::CannotStart, QStringLiteral("no crontab")),
         QStringLiteral("o programa crontab não pôde ser iniciado.")},
        {"crontab refused", Failure(DailyTaskError::ToolFailed, QStringLiteral("crontab said no")),
         QStringLiteral("o programa crontab recusou a tarefa.\n\ncrontab said no")},
        {"crontab hung", Failure(DailyTaskError::TimedOut, QStringLiteral("no answer")),
         QStringLiteral("o programa crontab não respondeu a tempo.")},
    };
    // Here the file is saved and only the task fails, so the message starts by saying the settings
    // were kept and ends with the text for that kind of failure, the tool's own words included for
    // ToolFailed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reports.reports.clear();
        messages.shown.clear();
        // fail is overwritten on every iteration, so each case sees only its own failure.
        scheduler.fail = c.failure;
        auto form = open();
        fill(*form, QStringLiteral("r"), QStringLiteral("pw"), QStringLiteral("pw"));
        form->Command2->click();
        EXPECT_TRUE(form->isVisible());
        // After a failed task both buttons must be usable again for another try.
        EXPECT_TRUE(form->Command2->isEnabled());
        EXPECT_TRUE(form->Command1->isEnabled());
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(reports.reports, QList<ReportTexts>{saveReport(c.failure.description)});
        ASSERT_EQ(messages.shown.size(), 1);
        EXPECT_EQ(messages.shown.at(0).title, QStringLiteral("Vorlanset"));
        EXPECT_TRUE(messages.shown.at(0).text.startsWith(
            QStringLiteral("As definições foram guardadas, mas não foi possível agendar")));
        EXPECT_TRUE(messages.shown.at(0).text.endsWith(c.messageHas))
            << messages.shown.at(0).text.toStdString();
    }
}

TEST_F(FrmMainTest, StaysOpenWhileTheTaskIsBeingReplaced)
{
    // The scheduler keeps its callback, so the save stays unfinished until the test calls pending.
    scheduler.hold = true;
    auto form = open();
    fill(*form, QStringLiteral("r"), QStringLiteral("pw"), QStringLiteral("pw"));
    QSignalSpy finished(form.get(), &QDialog::finished);
    form->Command2->click();
    ASSERT_TRUE(scheduler.pending);
    EXPECT_TRUE(form->isSaving());
    // While saving, close is refused and further Cancelar or OK clicks are ignored, so the
    // scheduler is called only once and the wait pointer stays.
    EXPECT_FALSE(form->close());
    form->Command1_Click();
    form->Command2_Click();
    EXPECT_EQ(scheduler.hours.size(), 1);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);

    // Finishing the held call with success accepts the dialog once and removes the wait pointer.
    scheduler.pending(std::nullopt);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Accepted);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(FrmMainTest, EnterAndEscapeDoNothingAccessKeysPressTheButtons)
{
    auto form = open();
    fill(*form, QStringLiteral("r"), QStringLiteral("pw"), QStringLiteral("pw"));
    // The dialog must be the active window for key events and access keys to reach it.
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QSignalSpy finished(form.get(), &QDialog::finished);
    // Return, Enter and Escape must do nothing from any field or button: neither button is a
    // default button and Escape does not reject.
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
    // The access key is handled after the key event returns, so the test waits for finished; the
    // task gets the default hour 6.
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(scheduler.hours, QList<int>{6});

    auto other = open();
    QApplication::setActiveWindow(other.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(other.get()));
    QSignalSpy cancelled(other.get(), &QDialog::finished);
    // Alt+C presses Cancelar on a second dialog, which must finish as Rejected.
    QTest::keyClick(other->FXIP, Qt::Key_C, Qt::AltModifier);
    ASSERT_TRUE(cancelled.wait(5000));
    EXPECT_EQ(cancelled.at(0).at(0).toInt(), QDialog::Rejected);
}

} // namespace

namespace {

// Qt's own texts in the dialog are Portuguese (the context menu of a text box, standard
// buttons), and its windows carry the suite's icon.
TEST(SuiteLook, QtTextsInPortugueseAndAWindowIcon)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    // useSuiteLook returns false when Qt's Portuguese translations cannot be loaded; the test then
    // stops here.
    ASSERT_TRUE(halvorn::useSuiteLook(*app)) << "Qt's Portuguese translations are not installed";
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Undo"), QStringLiteral("&Desfazer"));
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    FixedVolumeSerial serial{1};
    RecordingReportService reports;
    modEncriptSerial cipher{serial, reports};
    FakeScheduler scheduler;
    RecordingMessageBox messages;
    QTemporaryDir folder;
    frmMain form({folder.path(), cipher, scheduler, messages, reports, QLocale::c()});
    // The dialog is built without Form_Load or show, and still carries a window icon.
    EXPECT_FALSE(form.windowIcon().isNull());
    // Leave the other tests with Qt's own texts.
    for (QTranslator* t : app->findChildren<QTranslator*>())
        QCoreApplication::removeTranslator(t);
}

} // namespace
