#pragma once
#include <QDialog>
#include <QLocale>
#include <QString>

class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace halvorn {

class DailyTaskScheduler;
struct Failure;
class MessageBox;
class ReportService;
class modEncriptSerial;

// The settings dialog of Vorlanset: the router's address, its administrator password twice
// and the hour of the daily restart. OK checks, writes Draytek.db in `settingsFolder`,
// replaces the daily task and closes (result Accepted); Cancel closes without saving.
// Neither button answers Enter or Escape by itself, and Escape does not close the dialog.
class frmMain final : public QDialog
{
    Q_OBJECT
public:
    struct Services
    {
        QString settingsFolder; // where Draytek.db is read and written
        modEncriptSerial& cipher;
        DailyTaskScheduler& scheduler;
        MessageBox& messages;
        ReportService& reports;
        QLocale locale = QLocale::system(); // how a number in the file is read
    };

    explicit frmMain(const Services& services, QWidget* parent = nullptr);
    ~frmMain() override;

    // Fills the hour list and, when Draytek.db exists, the fields from it. A failure stops
    // the filling where it happened and is reported; the dialog keeps what it has.
    void Form_Load();
    // OK: the checks, then the save; see the class comment.
    void Command2_Click();
    // Cancel: closes without saving.
    void Command1_Click();

    // Whether a save is under way (between the file written and the daily task replaced).
    bool isSaving() const { return m_saving; }

    // The controls, by their names (also their object names).
    QFrame* Frame2;
    QLabel* Image1;
    QLabel* Image2;
    QGroupBox* Frame1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label4;
    QLabel* Label3;
    QLineEdit* FXIP;
    QLineEdit* FXPassword;
    QLineEdit* FXPassword_Confirm;
    QComboBox* FXHoras;
    QPushButton* Command2;
    QPushButton* Command1;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void applyHourLine(const QString& line);
    void showBusyPointer();
    void restorePointer();
    void saveFailed(const Failure& failure, const QString& message);

    Services m_services;
    bool m_busyPointer = false;
    bool m_saving = false;
};

} // namespace halvorn
