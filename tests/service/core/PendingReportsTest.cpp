// The pending-reports window over the real store in a temporary folder, a fake socket and
// fake time: the record loop, its outcomes and the store after each, byte for byte.
#include "service/core/CheckReports.h"
#include "service/core/ReportStore.h"
#include "service/transmission/frmCheck.h"

#include "platform/TextCodec.h"
#include "support/FakeSocket.h"
#include "support/FakeTime.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace halvorn;
using namespace halvorn::test;

namespace {

// Title expected on the window and on every message box these tests record from it.
const QString Caption = QStringLiteral("Melhoramento de Software");
// Shown once, only after the last record has been sent and the store file is already gone.
const QString AllSentText = QStringLiteral(
    "Todas as informações foram enviadas com sucesso! Obrigado pela sua colaboração.");
// Shown both when no connection is made within 30 s and when an open connection breaks during the
// send.
const QString NoConnectionText = QStringLiteral(
    "Não foi possível estabelecer ligação para enviar os dados, tente mais tarde. Obrigado");
// Shown when "Enviar Dados" is pressed and the store file no longer exists.
const QString NoStoreText = QStringLiteral("Não é possível enviar as informações.");
// The fake socket never connects anywhere; the send test compares its recorded host and port with
// these two fields.
const ReportServerEndpoint Server{QStringLiteral("sink.invalid"), QStringLiteral("2003")};

// Record n as stored: eight lines, the date-time without seconds.
QByteArray record(int n)
{
    // n must be a single digit, since it is pasted after "-0" and ":0". The leading CRLF makes an
    // empty first line, so a record is eight CRLF-ended lines: empty, marker, five texts and the
    // date line. That is why one record gives a progress maximum of 8.
    const QByteArray i = QByteArray::number(n);
    return "\r\n--- Error Report ---\r\nApp " + i + "\r\nMod " + i + "\r\nClass " + i +
           "\r\nProc " + i + "\r\nDescri\xe7\xe3o # " + i + "\r\n2026-12-0" + i + " 10:0" + i +
           "\r\n";
}

// What the server receives for record n, sent by "bruno".
QByteArray message(int n)
{
    // Only the date line, the user name and the five text lines reach the server, each followed by
    // '#'. The empty line and the marker line are not sent.
    const QByteArray i = QByteArray::number(n);
    return "2026-12-0" + i + " 10:0" + i + "#bruno#App " + i + "#Mod " + i + "#Class " + i +
           "#Proc " + i + "#Descri\xe7\xe3o # " + i + "#";
}

// Concatenates whole records in the order given, so records({2, 3}) is exactly what should remain
// after record 1 is removed from records({1, 2, 3}).
QByteArray records(std::initializer_list<int> ns)
{
    QByteArray out;
    for (int n : ns)
        out += record(n);
    return out;
}

// Drives frmCheck over a real ReportStore in a temporary folder, with FakeTime standing in for the
// clock and timers, and FakeSocket for the connection.
class PendingReportsTest : public ::testing::Test
{
protected:
    // The tests assume the store, given m_base as its base, reads and writes this file in this
    // subfolder; seed and stored touch it directly.
    QString folder() const { return m_dir.path() + QStringLiteral("/Zozo07"); }
    QString storeFile() const { return folder() + QStringLiteral("/ErrorReport.txt"); }

    // Writes the bytes raw, bypassing ReportStore, so each test controls the exact layout. The
    // ASSERT only ends this helper, so callers still need their own checks.
    void seed(const QByteArray& bytes)
    {
        QDir().mkpath(folder());
        QFile f(storeFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // nullopt means the file cannot be opened, which is how a deleted store shows. An existing
    // empty file reads as an empty array instead.
    std::optional<QByteArray> stored() const
    {
        QFile f(storeFile());
        if (!f.open(QIODevice::ReadOnly))
            return std::nullopt;
        return f.readAll();
    }

    // A window as CheckReports makes it: the progress bar's maximum is the store's lines.
    frmCheck* open()
    {
        // CheckReports calls the factory only for a store holding at least one whole record.
        // Otherwise the factory never runs, window and socket stay null, and open returns null,
        // which is why every test asserts on it.
        QWidget* shown = CheckReports(store, [this](qsizetype lines) -> QWidget* {
            // The raw pointer is kept after the window receives it, so the test can accept, fail
            // and inspect the connection.
            socket = new FakeSocket;
            window = new frmCheck(
                store, socket, time.createTimer(), time, boxes, Server,
                [] { return QStringLiteral("bruno"); },
                [this](const QString& file, const QString& folder) {
                    opened.append({file, folder});
                    return false;
                },
                log);
            // Repeats what the real caller does: the bar's maximum is the store's line count as
            // CheckReports gives it.
            window->ProgressBar1->setMaximum(static_cast<int>(lines));
            return window;
        });
        // Null whenever CheckReports made no window.
        return qobject_cast<frmCheck*>(shown);
    }

    // Runs the loop's pauses until nothing more is sent.
    void runPauses(int rounds = 20)
    {
        // Each step is 1 201 ms, one more than the 1 200 ms the send test shows is not enough to
        // end a pause. Twenty steps leave room for every record these tests seed.
        for (int i = 0; i < rounds; ++i)
            time.advance(1'201);
    }

    // window is a QPointer. If the window has already deleted itself, data() is null and this
    // delete does nothing.
    ~PendingReportsTest() override { delete window.data(); }

    // Member order matters: m_base copies m_dir's path, and store is built after the time, boxes
    // and log it refers to.
    QTemporaryDir m_dir;
    QString m_base = m_dir.path();
    FakeTime time;
    RecordingMessageBox boxes;
    RecordingLog log;
    // Using the fake clock makes the date line of a record appended during a test predictable.
    ReportStore store{[this] { return m_base; }, boxes, log, time};
    FakeSocket* socket = nullptr;
    // Tracks deletion, so tests can see the window unload itself.
    QPointer<frmCheck> window;
    // One pair per desktop request: store file, then its folder.
    QList<std::pair<QString, QString>> opened;
};

TEST_F(PendingReportsTest, ControlsAtCreation)
{
    seed(record(1));
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(window->windowTitle(), Caption);
    EXPECT_EQ(window->Label1->text(), QStringLiteral("Programa de Melhoramento de Software"));
    EXPECT_EQ(window->Label6->text(), QStringLiteral("Ajude no desenvolvimento desta aplicação"));
    for (QLabel* white : {window->Label1, window->Label6})
        EXPECT_EQ(white->palette().color(white->foregroundRole()), QColor(Qt::white));
    EXPECT_EQ(window->Label5->text(),
              QStringLiteral("Para enviar estas informações clique em 'Enviar Dados'."));
    EXPECT_EQ(window->Label7->text(),
              QStringLiteral("A enviar informações, aguarde um momento  ..."));
    EXPECT_EQ(window->Label8->text(), QStringLiteral("Escolha uma das opções indicadas abaixo?"));
    EXPECT_TRUE(window->Option1->isChecked());
    EXPECT_FALSE(window->Option2->isChecked());
    // Frame3, the progress panel, appears on "Enviar Dados"; Frame4, the options, appears on "Não
    // enviar".
    EXPECT_TRUE(window->Frame3->isHidden());
    EXPECT_TRUE(window->Frame4->isHidden());
    EXPECT_EQ(window->Command1->text(), QStringLiteral("Enviar Dados"));
    EXPECT_EQ(window->Command2->text(), QStringLiteral("Não enviar"));
    EXPECT_EQ(window->Command3->text(), QStringLiteral("Ver Relatório"));
    EXPECT_EQ(window->ProgressBar1->minimum(), 0);
    // One record of eight lines gives a maximum of 8.
    EXPECT_EQ(window->ProgressBar1->maximum(), 8);
    EXPECT_TRUE(window->onTop());
    EXPECT_FALSE(window->isModal()) << "shown without blocking";
    // Command1 first in tab order: the focus chain starts there.
    EXPECT_EQ(window->Command1->nextInFocusChain(), window->Command2);
    // Bottom left and bottom right.
    EXPECT_LT(window->Command3->geometry().x(), window->Command1->geometry().x());
    EXPECT_LT(window->Command1->geometry().x(), window->Command2->geometry().x());
}

TEST_F(PendingReportsTest, SendsEveryRecordInStoreOrderOverOneConnectionWithPauses)
{
    // Two lines before the first marker are counted toward progress but belong to no message.
    const QByteArray stray = "left over\r\nfrom before\r\n";
    seed(stray + records({1, 2, 3}));
    ASSERT_NE(open(), nullptr);
    QSignalSpy done(window.data(), &frmCheck::workDone);
    QList<int> progressAtSend;
    QList<qint64> sentAtMs;

    // This only starts the connect. Nothing is sent until the fake socket accepts.
    window->Command1_Click();
    EXPECT_EQ(window->Command2->text(), QStringLiteral("&Cancelar"));
    EXPECT_FALSE(window->Command1->isEnabled());
    EXPECT_FALSE(window->Frame3->isHidden());
    socket->onSend = [&](const QByteArray&) {
        progressAtSend.append(window->ProgressBar1->value());
        sentAtMs.append(time.elapsedMs());
    };
    // 500 ms is well inside the 30 s connect limit.
    time.advance(500);
    // Accepting sends the first record at once, with no pause before it.
    socket->acceptConnection();
    EXPECT_EQ(socket->sent.size(), 1);
    time.advance(1'200);
    EXPECT_EQ(socket->sent.size(), 1) << "the pause lasts more than 1.2 s";
    // The last message's pause, too, comes before the end.
    int boxesAfterLastSend = -1;
    // Replaces the first handler to also count the boxes shown at each send. A count of 0 at the
    // last send proves the box comes after it and after its pause.
    socket->onSend = [&](const QByteArray&) {
        progressAtSend.append(window->ProgressBar1->value());
        sentAtMs.append(time.elapsedMs());
        boxesAfterLastSend = static_cast<int>(boxes.shown.size());
    };
    int socketClosesUnderBox = -1;
    // Captures the state at the moment the box appears: store already deleted, Command1 hidden,
    // Command2 as "&Fechar", socket not yet closed.
    boxes.onShow = [&](const RecordingMessageBox::Shown&) {
        socketClosesUnderBox = socket->closeCalls;
        EXPECT_EQ(stored(), std::nullopt) << "the store is gone before the box";
        EXPECT_TRUE(window->Command1->isHidden());
        EXPECT_EQ(window->Command2->text(), QStringLiteral("&Fechar"));
    };
    runPauses();

    EXPECT_EQ(socket->connectCalls, 1);
    EXPECT_EQ(socket->host_, Server.host);
    EXPECT_EQ(socket->port_, Server.port);
    EXPECT_EQ(socket->sent, (QList<QByteArray>{message(1), message(2), message(3)}));
    // Two stray lines, then eight per record: the bar moves once per line and ends at the top.
    EXPECT_EQ(progressAtSend, (QList<int>{10, 18, 26}));
    // Consecutive sends are exactly one 1 201 ms step apart, so each pause ends within a single
    // runPauses step.
    EXPECT_EQ(sentAtMs.at(1) - sentAtMs.at(0), 1'201);
    EXPECT_EQ(sentAtMs.at(2) - sentAtMs.at(1), 1'201);
    EXPECT_EQ(boxesAfterLastSend, 0);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, AllSentText);
    EXPECT_EQ(boxes.shown[0].title, Caption);
    EXPECT_EQ(boxes.shown[0].icon, MessageBox::Icon::Information);
    EXPECT_EQ(socketClosesUnderBox, 0) << "the socket is closed after the box";
    EXPECT_EQ(done.size(), 1);
    // The window schedules its own deferred deletion. Delivering deferred deletes here lets the
    // QPointer see it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull()) << "the window unloads itself";
}

TEST_F(PendingReportsTest, ProgressEndsAtTheMaximum)
{
    // Two records give 16 lines. The last value the bar takes must equal that maximum.
    seed(records({1, 2}));
    ASSERT_NE(open(), nullptr);
    int last = -1;
    QObject::connect(window->ProgressBar1, &QProgressBar::valueChanged, [&](int v) { last = v; });
    window->Command1_Click();
    socket->acceptConnection();
    runPauses();
    EXPECT_EQ(last, 16);
}

// When the cancel request comes, and what the store holds afterwards.
struct CancelCase
{
    const char* name;
    // With 1, the cancel comes after record 1 was sent and during its pause.
    int sentBeforeCancel; // messages sent when "&Cancelar" is pressed; -1: during the connect
    QList<QByteArray> sent;
    QByteArray storeAfter; // empty: deleted
    // True when the cancel arrives after the last record: the loop then ends as a full send with
    // its box.
    bool allSentPath;
};

class CancelTest : public PendingReportsTest, public ::testing::WithParamInterface<CancelCase>
{
};

TEST_P(CancelTest, StopsAtTheTopOfTheLoopKeepingWhatWasNotSent)
{
    const CancelCase& c = GetParam();
    seed(records({1, 2, 3}));
    ASSERT_NE(open(), nullptr);
    window->Command1_Click();
    // Cancelling before the accept means acceptance must send nothing and leave the whole store in
    // place.
    if (c.sentBeforeCancel < 0) {
        window->Command2_Click(); // "&Cancelar" during the connection wait
        socket->acceptConnection();
    } else {
        socket->acceptConnection();
        // The accept sends record 1, and each further 1 201 ms step sends one more. With 3, two
        // steps give three sends.
        for (int i = 1; i < c.sentBeforeCancel; ++i)
            time.advance(1'201);
        ASSERT_EQ(socket->sent.size(), c.sentBeforeCancel);
        // 600 ms falls inside the pause that follows the last send, so the cancel is seen at the
        // top of the next round.
        time.advance(600);
        window->Command2_Click(); // during the pause that follows
        runPauses();
    }
    EXPECT_EQ(socket->sent, c.sent);
    if (c.storeAfter.isEmpty()) {
        EXPECT_EQ(stored(), std::nullopt);
    } else {
        EXPECT_EQ(stored(), std::optional<QByteArray>(c.storeAfter));
    }
    // After a full send the window shows its box and ends, so the checks below about offering to
    // send again do not apply.
    if (c.allSentPath) {
        EXPECT_EQ(boxes.texts(), QStringList{AllSentText});
        return;
    }
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_TRUE(window->Command1->isEnabled());
    // Focus is only meaningful when the window is active, which a headless run may not give.
    EXPECT_TRUE(window->Command1->hasFocus() || !window->isActiveWindow());
    EXPECT_EQ(window->Command2->text(), QStringLiteral("Não enviar"));
    EXPECT_FALSE(window->Frame3->isHidden()) << "the progress panel stays";
    EXPECT_EQ(socket->state(), SocketState::Closed);

    // A second "Enviar Dados" sends the rest, and the bar ends at its maximum.
    const int sentBefore = static_cast<int>(socket->sent.size());
    window->Command1_Click();
    socket->acceptConnection();
    runPauses();
    // For the first-pause case, sentBefore is 1, so two more records go out.
    EXPECT_EQ(socket->sent.size() - sentBefore, 3 - sentBefore);
    EXPECT_EQ(stored(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cancels, CancelTest,
    ::testing::Values(CancelCase{"during_the_connection_wait", -1, {}, records({1, 2, 3}), false},
                      CancelCase{"during_the_first_pause", 1, {message(1)}, records({2, 3}), false},
                      CancelCase{"during_the_pause_after_the_last_record",
                                 3,
                                 {message(1), message(2), message(3)},
                                 {},
                                 true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PendingReportsTest, NoConnectionWithinThirtySecondsLeavesTheStoreAndOffersAgain)
{
    seed(records({1, 2}));
    ASSERT_NE(open(), nullptr);
    window->Command1_Click();
    // The refusal is reported at once, yet no box appears before the 30 s wait runs out.
    socket->fail(SocketError::ConnectionRefused, QStringLiteral("Connection refused"));
    time.advance(30'000);
    EXPECT_TRUE(boxes.shown.isEmpty()) << "a refused connection is known only after 30 s";
    int closesUnderBox = -1;
    boxes.onShow = [&](const RecordingMessageBox::Shown&) { closesUnderBox = socket->closeCalls; };
    // Nothing at 30 000 ms, and the box at 30 001 ms.
    time.advance(1);
    ASSERT_EQ(boxes.texts(), QStringList{NoConnectionText});
    EXPECT_EQ(boxes.shown[0].title, Caption);
    // Zero closes while the box is up and one afterwards: the socket is closed after the box.
    EXPECT_EQ(closesUnderBox, 0);
    EXPECT_EQ(socket->closeCalls, 1);
    // Records that were never sent stay byte for byte, so the next attempt starts from record 1.
    EXPECT_EQ(stored(), std::optional<QByteArray>(records({1, 2})));
    EXPECT_TRUE(window->Command1->isEnabled());
    EXPECT_EQ(window->Command2->text(), QStringLiteral("Não enviar"));

    // The second send starts again with the first record.
    window->Command1_Click();
    socket->acceptConnection();
    runPauses();
    EXPECT_EQ(socket->sent, (QList<QByteArray>{message(1), message(2)}));
    EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(PendingReportsTest, AReportStoredDuringTheSendStaysStored)
{
    seed(records({1, 2}));
    ASSERT_NE(open(), nullptr);
    window->Command1_Click();
    socket->acceptConnection();
    // A fixed time gives the appended record a known date line; its seconds are dropped when
    // stored.
    time.setNow(QDateTime(QDate(2026, 12, 10), QTime(8, 30, 15)));
    store.append({QStringLiteral("New"), QStringLiteral("M"), QStringLiteral("C"),
                  QStringLiteral("P"), QStringLiteral("D")});
    runPauses();
    EXPECT_EQ(socket->sent, (QList<QByteArray>{message(1), message(2)}));
    // Records 1 and 2 are removed after being sent, and only the record added mid-send remains.
    EXPECT_EQ(stored(),
              std::optional<QByteArray>(
                  "\r\n--- Error Report ---\r\nNew\r\nM\r\nC\r\nP\r\nD\r\n2026-12-10 08:30\r\n"));
}

TEST_F(PendingReportsTest, ALostConnectionKeepsTheRecordItBrokeUnderAndTheRest)
{
    seed(records({1, 2, 3}));
    ASSERT_NE(open(), nullptr);
    window->Command1_Click();
    socket->acceptConnection();
    // After the accept and one step, records 1 and 2 have both been handed to the socket.
    time.advance(1'201);
    ASSERT_EQ(socket->sent.size(), 2);
    socket->fail(SocketError::ConnectionReset, QStringLiteral("Connection reset by peer"));
    runPauses();
    EXPECT_EQ(boxes.texts(), QStringList{NoConnectionText});
    // Record 2 was handed over but the connection broke before its pause ended: it is kept,
    // as is everything after it.
    EXPECT_EQ(stored(), std::optional<QByteArray>(records({2, 3})));
    EXPECT_EQ(window->Command2->text(), QStringLiteral("Não enviar"));
}

TEST_F(PendingReportsTest, ARecordCutShortAtTheEndIsNotSentAndDoesNotComeBack)
{
    // A marker followed by only two text lines, with no description or date.
    const QByteArray cut = "\r\n--- Error Report ---\r\nApp 9\r\nMod 9\r\n";
    seed(record(1) + cut);
    ASSERT_NE(open(), nullptr);
    window->Command1_Click();
    socket->acceptConnection();
    runPauses();
    EXPECT_EQ(socket->sent, QList<QByteArray>{message(1)}) << "no message with repeated fields";
    EXPECT_EQ(stored(), std::nullopt);
    // The cut record's fields end up in the log even though the record is not sent.
    EXPECT_TRUE(log.contains(QStringLiteral("App 9 | Mod 9"))) << "its text is kept in the log";
    // With the store file removed, CheckReports makes no window and returns null.
    EXPECT_EQ(CheckReports(store, [](qsizetype) -> QWidget* { return new QWidget; }), nullptr);
}

TEST_F(PendingReportsTest, NoStoreWhenSendingShowsTheMessageAndChangesNothing)
{
    seed(record(1));
    ASSERT_NE(open(), nullptr);
    // Removed after the window opened: the store's existence is checked again on each press of
    // "Enviar Dados".
    QFile::remove(storeFile());
    window->Command1_Click();
    EXPECT_EQ(boxes.texts(), QStringList{NoStoreText});
    EXPECT_EQ(boxes.shown[0].title, Caption);
    EXPECT_EQ(socket->connectCalls, 0);
    EXPECT_TRUE(window->Command1->isEnabled());
    EXPECT_EQ(window->Command2->text(), QStringLiteral("Não enviar"));
}

// Declining: "Não enviar" shows the options, "&Fechar" keeps or deletes the store and ends.
struct DeclineCase
{
    const char* name;
    bool discard;
    bool storeKept;
};

class DeclineTest : public PendingReportsTest, public ::testing::WithParamInterface<DeclineCase>
{
};

TEST_P(DeclineTest, FecharKeepsOrDeletesTheStoreThenTheWindowEnds)
{
    const DeclineCase& c = GetParam();
    seed(records({1, 2}));
    ASSERT_NE(open(), nullptr);
    QSignalSpy done(window.data(), &frmCheck::workDone);
    // The first press shows the options; the second press, now "&Fechar", acts on the option
    // chosen.
    window->Command2_Click();
    EXPECT_TRUE(window->Frame4->isVisible());
    EXPECT_TRUE(window->Command1->isHidden());
    EXPECT_EQ(window->Command2->text(), QStringLiteral("&Fechar"));
    // Option1 is checked by default and keeps the store; Option2 deletes it.
    if (c.discard)
        window->Option2->click();
    window->Command2_Click();
    EXPECT_EQ(done.size(), 1);
    EXPECT_EQ(stored().has_value(), c.storeKept);
    if (c.storeKept) {
        EXPECT_EQ(stored(), std::optional<QByteArray>(records({1, 2})));
    }
    EXPECT_TRUE(boxes.shown.isEmpty());
    // Declining never opens a connection.
    EXPECT_EQ(socket->connectCalls, 0);
}

INSTANTIATE_TEST_SUITE_P(Declines, DeclineTest,
                         ::testing::Values(DeclineCase{"keep_for_later", false, true},
                                           DeclineCase{"discard", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PendingReportsTest, TheTitleBarOnlyClosesTheWindow)
{
    seed(records({1, 2}));
    ASSERT_NE(open(), nullptr);
    QSignalSpy done(window.data(), &frmCheck::workDone);
    // Closing from the title bar neither emits workDone nor touches the store.
    window->close();
    EXPECT_EQ(done.size(), 0);
    EXPECT_EQ(stored(), std::optional<QByteArray>(records({1, 2})));
}

TEST_F(PendingReportsTest, ClosingDuringASendKeepsWhatWasNotSentInFull)
{
    seed(records({1, 2, 3}));
    ASSERT_NE(open(), nullptr);
    QSignalSpy done(window.data(), &frmCheck::workDone);
    window->Command1_Click();
    socket->acceptConnection();
    // As in the lost-connection case, record 2 has not finished its pause, so it stays stored
    // along with record 3.
    time.advance(1'201); // record 1 sent and paced; record 2 handed over
    window->close();
    runPauses();
    EXPECT_EQ(done.size(), 0);
    EXPECT_EQ(stored(), std::optional<QByteArray>(records({2, 3})));
}

TEST_F(PendingReportsTest, VerRelatorioLeavesTheTopmostBandAndAsksTheDesktop)
{
    seed(record(1));
    ASSERT_NE(open(), nullptr);
    // Drops out of the topmost band first, then asks the desktop to open the store file in its
    // folder.
    window->Command3_Click();
    EXPECT_FALSE(window->onTop());
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].first, storeFile());
    EXPECT_EQ(opened[0].second, folder());
    EXPECT_TRUE(boxes.shown.isEmpty()) << "a failed request ends quietly";
    // Back in the band the next time it is activated.
    window->activateWindow();
    QCoreApplication::processEvents();
    // Some window systems refuse activation, so the return to the band is checked only when it
    // happens.
    if (window->isActiveWindow()) {
        EXPECT_TRUE(window->onTop());
    }
}

// CheckReports: a window only for a store of at least one whole record (more than 7 lines),
// with the line count as the progress bar's maximum.
struct CheckCase
{
    const char* name;
    // The "dir" value makes a folder sit where the store file should be, so reading it fails.
    std::optional<QByteArray> store; // nullopt: no store; "dir": a folder in its place
    // Also the line count the factory must receive.
    qsizetype shownWithLines;        // 0: nothing shown
};

class CheckReportsTest : public PendingReportsTest, public ::testing::WithParamInterface<CheckCase>
{
};

TEST_P(CheckReportsTest, ShowsAWindowForAtLeastOneWholeRecord)
{
    const CheckCase& c = GetParam();
    if (c.store == QByteArray("dir"))
        QDir().mkpath(storeFile());
    else if (c.store)
        seed(*c.store);
    qsizetype madeWith = 0;
    // CheckReports shows the widget the factory returns; the test checks this and then deletes it.
    QWidget* shown = CheckReports(store, [&](qsizetype lines) -> QWidget* {
        madeWith = lines;
        return new QWidget;
    });
    EXPECT_EQ(madeWith, c.shownWithLines);
    EXPECT_EQ(shown != nullptr, c.shownWithLines > 0);
    if (shown) {
        EXPECT_TRUE(shown->isVisible());
    }
    delete shown;
}

// Counts: seven_lines drops the leading CRLF, leaving 7 lines, so nothing is shown. Three stray
// lines plus 8 give 11. Replacing the last CRLF with "\r\nx" gives 8 lines plus an unterminated
// "x", which still counts, so 9.
INSTANTIATE_TEST_SUITE_P(
    Stores, CheckReportsTest,
    ::testing::Values(CheckCase{"no_store", std::nullopt, 0},
                      CheckCase{"empty_store", QByteArray(), 0},
                      CheckCase{"seven_lines", record(1).mid(2), 0},
                      CheckCase{"one_whole_record", record(1), 8},
                      CheckCase{"stray_lines_before_the_marker", "a\r\nb\r\nc\r\n" + record(1), 11},
                      CheckCase{"last_line_without_its_end", record(1).chopped(2) + "\r\nx", 9},
                      CheckCase{"store_unreadable", QByteArray("dir"), 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PendingReportsTest, EveryCallThatFindsReportsShowsAnotherWindow)
{
    seed(record(1));
    QList<QWidget*> made;
    for (int i = 0; i < 2; ++i)
        made.append(CheckReports(store, [](qsizetype) -> QWidget* { return new QWidget; }));
    EXPECT_NE(made[0], nullptr);
    EXPECT_NE(made[1], nullptr);
    EXPECT_NE(made[0], made[1]);
    qDeleteAll(made);
}

} // namespace
