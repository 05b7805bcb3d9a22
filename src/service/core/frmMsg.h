#pragma once
#include "report_client/ReportClient.h"
#include "service/core/frmDetails.h"

#include <QDate>
#include <QDateTime>
#include <QDialog>
#include <QPointer>
#include <functional>

class QLabel;
class QPushButton;

namespace halvorn {

class Clock;
class MessageBox;
class SendWindowSlot;
class frmEnviar;

// The error dialog "Relatório de Erros": tells the user a problem was detected and offers
// "Detalhes", "Enviar relatório de erros" and "Não enviar". Shown with open(); it is closed
// (finished() is emitted) by "Não enviar", by its close control, or after a successful send.
class frmMsg : public QDialog
{
    Q_OBJECT
public:
    // `sendWindows` is the service's one send window; `userName` reads the user's name.
    frmMsg(const Clock& clock, MessageBox& messageBox, SendWindowSlot& sendWindows,
           std::function<QString()> userName, QWidget* parent = nullptr);
    ~frmMsg() override;

    QString pApplication;
    QString pModule;
    QString pClass;
    QString pProcedure;
    QString pDescription;

    QString Get_UserName() const;

    void setReport(const ReportTexts& texts);
    ReportTexts report() const;

    void Command1_Click(); // "Enviar relatório de erros"
    void Command2_Click(); // "Não enviar"
    void Command3_Click(); // "Detalhes"

    // Closes the dialog, except while its send window is open: the send window is modal
    // over it, and the report's call ends only after both have closed.
    void done(int result) override;

    // The details window while it is open (for the window's wiring and tests).
    frmDetails* details() const { return m_details.data(); }

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QPushButton* Command1 = nullptr; // "Enviar relatório de erros"
    QPushButton* Command2 = nullptr; // "Não enviar"
    QPushButton* Command3 = nullptr; // "Detalhes"

    // The details text: the five texts under their labels and the date of `today`, lines
    // separated by LF alone, no line end after the date.
    static QString detailsText(const ReportTexts& texts, const QDate& today);

private:
    void sendWindowClosed(frmEnviar* window);

    const Clock& m_clock;
    MessageBox& m_messageBox;
    SendWindowSlot& m_sendWindows;
    std::function<QString()> m_userName;
    QPointer<frmDetails> m_details;
    bool m_sending = false;
};

} // namespace halvorn
