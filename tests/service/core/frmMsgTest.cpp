/*
 * Drives frmMsg, the error dialog, through its buttons, and checks the details window it opens and
 * the send windows it asks for. The fixture's SendWindowSlot builds each frmEnviar on demand
 * through a factory that keeps the fake socket it made and counts the windows, so a test can tell
 * whether a send reused a window. frmMsg gets the fake clock, the message-box recorder, the slot
 * and a callback for the user name; the clock's value and that name lead the string a send
 * carries. Connections are completed by hand with acceptConnection, and timeouts come from
 * advancing the fake clock.
 */
#include "service/core/frmMsg.h"
#include "service/core/SendWindowSlot.h"
#include "service/core/frmDetails.h"
#include "service/transmission/frmEnviar.h"

#include "platform/Failure.h"
#include "platform/TextCodec.h"
#include "support/FakeSocket.h"
#include "support/FakeTime.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace halvorn;
using namespace halvorn::test;

namespace {

const ReportTexts Texts{QStringLiteral("Halvorn Software"), QStringLiteral("Vorlan"),
                        QStringLiteral("Main"), QStringLiteral("Main"),
                        QStringLiteral("Error Number = 10061 | Description = Recusada")};

// The error dialog with its send windows on fake sockets and fake time.
class frmMsgTest : public ::testing::Test
{
protected:
    // The factory runs only when a window is asked for, so it reads socket, windowsMade and time
    // after construction; slot is built before dialog, which is handed it.
    frmMsgTest()
        : slot([this]() -> frmEnviar* {
              socket = new FakeSocket;
              ++windowsMade;
              return new frmEnviar(socket, time.createTimer(), time.createTimer(), time, boxes,
                                   {QStringLiteral("sink.invalid"), QStringLiteral("2003")});
          }),
          dialog(new frmMsg(time, boxes, slot, [] { return QStringLiteral("ana"); }))
    {
        // The report every test in this fixture shows.
        dialog->setReport(Texts);
    }
    ~frmMsgTest() override
    {
        // Deletes the dialog, then has the slot unload any send window still loaded.
        delete dialog;
        slot.unload();
    }

    // The clock starts 30 s before midnight, so advancing a minute moves the reporting date to the
    // next day.
    FakeTime time{QDateTime(QDate(2026, 12, 9), QTime(23, 59, 30))};
    RecordingMessageBox boxes;
    FakeSocket* socket = nullptr;
    int windowsMade = 0;
    SendWindowSlot slot;
    frmMsg* dialog;
};

TEST_F(frmMsgTest, ShowsItsTextsAndButtonsOnTop)
{
    dialog->open();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Relatório de Erros"));
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(dialog->Label1->text(),
              QStringLiteral("ERRO: Foi detectado um problema no software."));
    EXPECT_EQ(dialog->Label3->text(),
              QStringLiteral("Se estava no meio de alguma operação, as informações nas quais "
                             "estava a trabalhar, podem ter sido perdidas."));
    EXPECT_EQ(dialog->Label2->text(), QStringLiteral("Informe este problema à Halvorn."));
    EXPECT_EQ(dialog->Label4->text(),
              QStringLiteral("O sistema criou um relatório que você nos pode enviar. Esse "
                             "relatório é uma ajuda fundamental para resolver o problema "
                             "detectado."));
    EXPECT_EQ(dialog->Label5->text(),
              QStringLiteral("Clique em 'Enviar relatório de erros' para que a Halvorn possa "
                             "iniciar a resolução do problema verificado."));
    // Top to bottom, and the buttons left to right.
    EXPECT_LT(dialog->Label3->y(), dialog->Label2->y());
    EXPECT_LT(dialog->Label2->y(), dialog->Label4->y());
    EXPECT_LT(dialog->Label4->y(), dialog->Label5->y());
    EXPECT_EQ(dialog->Command3->text(), QStringLiteral("Detalhes"));
    EXPECT_EQ(dialog->Command1->text(), QStringLiteral("Enviar relatório de erros"));
    EXPECT_EQ(dialog->Command2->text(), QStringLiteral("Não enviar"));
    EXPECT_LT(dialog->Command3->x(), dialog->Command1->x());
    EXPECT_LT(dialog->Command1->x(), dialog->Command2->x());
}

TEST_F(frmMsgTest, DetailsShowTheTextsAndTheDateOfEachClick)
{
    const QString expected = QStringLiteral("Relatório de erros para a Halvorn:\n\n"
                                            "Application: Halvorn Software\n"
                                            "Module DLL:  Vorlan\n"
                                            "Class Name:  Main\n"
                                            "Procedure:   Main\n"
                                            "Description: Error Number = 10061 | Description = "
                                            "Recusada\n"
                                            "Reporting date: 2026-12-09");
    // detailsText is static, taking the texts and a date; the date shows only to the day.
    EXPECT_EQ(frmMsg::detailsText(Texts, QDate(2026, 12, 9)).toUtf8(), expected.toUtf8());

    dialog->open();
    dialog->Command3->click();
    frmDetails* first = dialog->details();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Detalhes do Relatório de Erros"));
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(first->Command1->text(), QStringLiteral("&Fechar"));
    EXPECT_EQ(first->Text1->toPlainText(), expected);

    // Counts finished, which a close through the button emits.
    QSignalSpy finished(first, &QDialog::finished);
    first->Command1->click();
    EXPECT_EQ(finished.size(), 1) << "\"&Fechar\" unloads the details";
    EXPECT_FALSE(first->isVisible());
    EXPECT_TRUE(dialog->isVisible());

    // A minute on, it is past midnight; the details opened now carry the date of this click, not
    // the first one's.
    time.advance(60 * 1000); // past midnight
    dialog->Command3->click();
    ASSERT_NE(dialog->details(), nullptr);
    EXPECT_TRUE(dialog->details()->Text1->toPlainText().endsWith(
        QStringLiteral("Reporting date: 2026-12-10")));
}

TEST_F(frmMsgTest, NaoEnviarClosesTheDialog)
{
    QSignalSpy finished(dialog, &QDialog::finished);
    dialog->open();
    dialog->Command2->click();
    EXPECT_EQ(finished.size(), 1);
    EXPECT_FALSE(dialog->isVisible());
    // Declining makes no send window.
    EXPECT_EQ(windowsMade, 0);
}

TEST_F(frmMsgTest, AFailedSendKeepsTheDialogAndALaterSendClosesBoth)
{
    QSignalSpy finished(dialog, &QDialog::finished);
    dialog->open();

    dialog->Command1->click();
    ASSERT_EQ(windowsMade, 1);
    // QPointer becomes null if the window is deleted, which the last check depends on.
    QPointer<frmEnviar> window = slot.window();
    EXPECT_FALSE(dialog->Command1->isEnabled()) << "disabled while the send window is open";
    EXPECT_TRUE(window->isVisible());
    // A click sent to the dialog's button does not close it while the send window is up.
    dialog->Command2->click();
    EXPECT_TRUE(dialog->isVisible()) << "the send window is modal over the dialog";
    // The clock's value, the user name and the five texts, each followed by '#'.
    EXPECT_EQ(window->StrEnviar,
              QStringLiteral("2026-12-09 23:59:30#ana#Halvorn Software#Vorlan#Main#Main#"
                             "Error Number = 10061 | Description = Recusada#"));

    // The window's own attempt: nobody answers within 30 s.
    time.advance(3'000);
    // The clock passes the 30 s within which nobody answered; the window stays up until its own
    // "Fechar" is clicked.
    time.advance(30'001);
    window->Command1->click(); // "Fechar"
    EXPECT_TRUE(dialog->isVisible());
    // Closing the window after a failed send re-enables the dialog's send button, and the dialog
    // stays open.
    EXPECT_TRUE(dialog->Command1->isEnabled());
    EXPECT_EQ(finished.size(), 0);

    // Sent again: the same window, and this time the server answers.
    dialog->Command1->click();
    // The slot reuses the loaded window instead of building another.
    EXPECT_EQ(windowsMade, 1);
    EXPECT_EQ(slot.window(), window.data());
    window->Command2->click(); // "Reenviar"
    socket->acceptConnection();
    ASSERT_TRUE(window->blOK);
    // The socket receives StrEnviar converted to ANSI bytes.
    EXPECT_EQ(socket->sentBytes(), toAnsi(window->StrEnviar));
    window->Command1->click();

    EXPECT_EQ(finished.size(), 1);
    EXPECT_FALSE(dialog->isVisible());
    QSignalSpy gone(window.data(), &QObject::destroyed);
    // The window may be deleted later, so the test waits for destroyed unless the pointer is
    // already null.
    EXPECT_TRUE(window.isNull() || gone.wait()) << "the sent window is unloaded";
}

// Two error dialogs share the service's one send window: while one report is being sent, the
// other dialog takes no input (the send window is application-modal), and a send asked for
// meanwhile waits for the window instead of overwriting the report it carries.
TEST_F(frmMsgTest, ASecondDialogsSendWaitsForTheFirstAndBothAreSent)
{
    QList<QByteArray> delivered;
    QList<FakeSocket*> sockets;
    // A slot of its own, shared by both dialogs, whose factory keeps each socket in creation
    // order.
    SendWindowSlot shared([&]() -> frmEnviar* {
        auto* s = new FakeSocket;
        sockets.append(s);
        return new frmEnviar(s, time.createTimer(), time.createTimer(), time, boxes,
                             {QStringLiteral("sink.invalid"), QStringLiteral("2003")});
    });
    ReportTexts other = Texts;
    other.description = QStringLiteral("second report");
    auto* a = new frmMsg(time, boxes, shared, [] { return QStringLiteral("ana"); });
    auto* b = new frmMsg(time, boxes, shared, [] { return QStringLiteral("ana"); });
    a->setReport(Texts);
    b->setReport(other);
    QSignalSpy aDone(a, &QDialog::finished);
    QSignalSpy bDone(b, &QDialog::finished);
    a->show();
    b->show();

    a->Command1->click();
    QPointer<frmEnviar> first = shared.window();
    ASSERT_TRUE(first && first->isVisible());
    // A user's input reaches no other window while A's send window is up.
    EXPECT_EQ(QApplication::activeModalWidget(), first.data());
    // Asked for anyway (as a program could), B's send waits.
    b->Command1->click();
    // B's click does not replace the report the first window carries.
    EXPECT_EQ(first->StrEnviar.endsWith(Texts.description + u'#'), true);

    time.advance(3'000);
    sockets.at(0)->acceptConnection();
    ASSERT_TRUE(first->blOK);
    // Closing after a successful send finishes A.
    first->Command1->click(); // "Fechar": A is done
    EXPECT_EQ(aDone.size(), 1);
    delivered.append(sockets.at(0)->sentBytes());

    // B's turn comes from the event loop, with a window of its own.
    QTRY_COMPARE_WITH_TIMEOUT(sockets.size(), 2, 5'000);
    frmEnviar* second = shared.window();
    // The first window is gone; B's send gets a window of its own.
    ASSERT_NE(second, first.data());
    ASSERT_TRUE(second->isVisible());
    time.advance(3'000);
    sockets.last()->acceptConnection();
    ASSERT_TRUE(second->blOK);
    second->Command1->click();
    EXPECT_EQ(bDone.size(), 1);
    delivered.append(sockets.last()->sentBytes());

    ASSERT_EQ(delivered.size(), 2);
    // Each window delivered its own dialog's report, A's first.
    EXPECT_TRUE(delivered.at(0).endsWith(toAnsi(Texts.description) + '#'));
    EXPECT_TRUE(delivered.at(1).endsWith("second report#"));
    // These dialogs are not the fixture's, so the test deletes them and unloads its own slot.
    delete a;
    delete b;
    shared.unload();
}

} // namespace
