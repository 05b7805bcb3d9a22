#pragma once
#include "service/transmission/ReportServer.h"

#include <QDialog>
#include <QString>
#include <functional>

class QCloseEvent;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace halvorn {

class Clock;
class MessageBox;
class PendingSend;
class ReportDelivery;
class Socket;
class StoredReports;
class SystemLog;
class Timer;

// The pending-reports window "Melhoramento de Software": invites the user to send the stored
// reports ("Enviar Dados"), to look at them ("Ver Relatório") or to decline ("Não enviar"),
// keeping or discarding them. "Não enviar"'s caption carries the window's state:
//
//   state        Command1                Command2       panels
//   Offer        "Enviar Dados" enabled  "Não enviar"   none
//   Sending      disabled                "&Cancelar"    progress
//   Offer again  enabled, focused        "Não enviar"   progress stays
//   Declining    hidden                  "&Fechar"      options
//
// When the window has done its work (everything sent, or "&Fechar") it closes and emits
// workDone(): the service may then end. Closing it any other way only closes it; during a
// send, the records not yet sent in full stay in the store.
//
// Not modal: it is shown without blocking, and the service's other windows stay usable. It
// deletes itself when it closes. It takes ownership of the socket and the timer.
class frmCheck : public QDialog
{
    Q_OBJECT
public:
    // Opens a document with a working folder, as the desktop would; false when it cannot.
    using DocumentOpener = std::function<bool(const QString& file, const QString& folder)>;

    frmCheck(StoredReports& store, Socket* socket, Timer* timer, const Clock& clock,
             MessageBox& messageBox, ReportServerEndpoint server, std::function<QString()> userName,
             DocumentOpener openDocument, SystemLog& log, QWidget* parent = nullptr);
    ~frmCheck() override;

    // The record being sent.
    QString pApplication;
    QString pModule;
    QString pClass;
    QString pProcedure;
    QString pDescription;
    QString pTime;

    QString Get_UserName() const;

    void Command1_Click(); // "Enviar Dados"
    void Command2_Click(); // "Não enviar" / "&Cancelar" / "&Fechar"
    void Command3_Click(); // "Ver Relatório"

    // The controls, for the window's wiring and for tests.
    QFrame* Frame1 = nullptr; // body
    QFrame* Frame2 = nullptr; // banner
    QFrame* Frame3 = nullptr; // progress panel
    QFrame* Frame4 = nullptr; // options panel
    QLabel* Image3 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;
    QRadioButton* Option1 = nullptr;
    QRadioButton* Option2 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QPushButton* Command1 = nullptr; // "Enviar Dados"
    QPushButton* Command2 = nullptr; // "Não enviar"
    QPushButton* Command3 = nullptr; // "Ver Relatório"

    // Whether the window asks to be kept in the topmost band right now.
    bool onTop() const;

signals:
    void workDone();
    // Back in "Offer again" after a cancel or a failed connection.
    void offeredAgain();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void sendFinished(int outcome);
    void offerAgain();
    void finish();
    void setOnTop(bool onTop);
    void showBox(const QString& text, std::function<void()> closed);

    StoredReports& m_store;
    ReportDelivery* m_delivery;
    PendingSend* m_send;
    MessageBox& m_messageBox;
    std::function<QString()> m_userName;
    DocumentOpener m_openDocument;
    qint64 m_linesRead = 0; // the progress value, never reset
};

} // namespace halvorn
