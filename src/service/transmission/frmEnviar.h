#pragma once
#include "service/transmission/ReportServer.h"

#include <QDialog>
#include <QString>

class QCloseEvent;
class QLabel;
class QPushButton;

namespace halvorn {

class Clock;
class MessageBox;
class ReportDelivery;
class Socket;
class Timer;

// The send window "Enviando Relatório de Erros": delivers one report message (StrEnviar)
// to the report server. Three seconds after it is created it makes one attempt by itself;
// after a failed attempt the user retries with "Reenviar". "Fechar" hides it (emitting
// QDialog::finished), and the caller reads blOK. The connection of a successful send stays
// open until the window is deleted.
//
// Show it with show(), never exec(): it is application-modal, so no other window of the
// service takes input while it is up, and the caller goes on from finished(). The window
// takes ownership of the socket and both timers (they become its children), so deleting the
// window closes the connection. `clock` and `messageBox` must outlive the window.
class frmEnviar : public QDialog
{
    Q_OBJECT
public:
    // startTimer is the window's one-shot start timer (3000 ms after creation); waitTimer
    // bounds the waits of an attempt (the delivery's timer).
    frmEnviar(Socket* socket, Timer* startTimer, Timer* waitTimer, const Clock& clock,
              MessageBox& messageBox, ReportServerEndpoint server, QWidget* parent = nullptr);
    ~frmEnviar() override;

    // The report message to send; set by the caller before the window is shown.
    QString StrEnviar;
    // True once the whole message has been written to the server; never reset while the
    // window exists.
    bool blOK = false;

    // The send procedure ("Reenviar", and the start timer's one attempt). Starts an attempt
    // and returns at once; the delivery's signals carry it on. Does nothing during an
    // attempt or after a send.
    void Command2_Click();
    // "Fechar": hides the window, which ends the caller's showing.
    void Command1_Click();

    // The controls, for the window's own wiring and for tests.
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Image1 = nullptr;
    QPushButton* Command1 = nullptr; // "Fechar"
    QPushButton* Command2 = nullptr; // "Reenviar"

    // Escape and the window's close control: as "Fechar" when it is enabled.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

    // True while an attempt runs (from the connect to the closing of its box).
    bool sending() const { return m_sending; }

private:
    void Timer1_Timer();
    void attemptEnded(bool sent);

    ReportDelivery* m_delivery;
    Timer* m_startTimer;
    MessageBox& m_messageBox;
    ReportServerEndpoint m_server;
    bool m_sending = false;
};

} // namespace halvorn
