/*
 * Checks how ReportEntry::Report sorts one report into a single outcome. A description mentioning
 * out-of-memory in any case gives a memory warning box, and any spelling of the connection-failure
 * phrase drops the report; both are decided before the "Show" setting is read. Otherwise the
 * setting decides: missing or exactly "0" stores the report, while any other text, an empty text
 * or a failed lookup shows the dialog. Without a display the report is stored. Each run calls its
 * completion exactly once, and a report the store cannot keep completes as not handled.
 */
#include "service/core/ReportEntry.h"
#include "service/core/ReportStore.h"
#include "service/core/SendWindowSlot.h"
#include "service/core/frmMsg.h"

#include "support/FakeTime.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace halvorn;
using namespace halvorn::test;

namespace {

using Outcome = ReportEntry::Outcome;

// Compared as UTF-8 bytes, so the escaped text, including its "\n\r\n\r" breaks, must match
// exactly.
const QString MemoryWarning =
    QString::fromUtf8("ATEN\xc3\x87\xc3\x83O: foi detectada uma falha de mem\xc3\xb3ria no seu "
                      "sistema.\n\r\n\rDeve reiniciar a aplica\xc3\xa7\xc3\xa3o o mais "
                      "brevemente poss\xc3\xadvel.");

class ReportEntryTest : public ::testing::Test
{
protected:
    // Runs one report and gives its outcome; `dialogs` counts dialogs shown (each closed at
    // once), `reads` the reads of the "Show" setting.
    Outcome run(const QString& description, const RegistryRead& show, bool canShow = true)
    {
        // A fresh entry per run. Its settings reader counts each call, so tests can prove when the
        // setting is read.
        ReportEntry entry(
            boxes,
            [&] {
                ++reads;
                return show;
            },
            store, log, canShow);
        ReportTexts texts{"App", "Mod", "Cls", "Proc", description};
        // Stands in for the dialog. It checks that the texts arrive unchanged and that completion
        // has not yet run, then closes at once.
        const ReportEntry::DialogShower shower = [&](const ReportTexts& t,
                                                     std::function<void()> closed) {
            ++dialogs;
            EXPECT_EQ(t, texts);
            EXPECT_EQ(done, 0);
            closed();
        };
        // Report gives the outcome. The completion callback records how many times it ran and
        // whether the report counts as handled.
        return entry.Report(texts, shower, [&](bool h) {
            ++done;
            handled = h;
        });
    }
    // The store file's existence tells whether the report was stored.
    bool stored() const { return QFile::exists(store.storePath()); }

    QTemporaryDir dir;
    FakeTime time;
    RecordingMessageBox boxes;
    RecordingLog log;
    ReportStore store{[this] { return dir.path(); }, boxes, log, time};
    int reads = 0;
    int dialogs = 0;
    int done = 0;
    bool handled = false;
};

TEST_F(ReportEntryTest, SortsEachReportIntoOneOutcome)
{
    // A null read stands for a missing setting, which leads to storing.
    const RegistryRead none = RegistryRead::null();
    const struct
    {
        const char* name;
        QString description;
        RegistryRead show;
        bool canShow;
        Outcome outcome;
    } rows[] = {
        {"MemoryAnywhereAnyCase", "Error 7: OUT OF MEMORY while loading", RegistryRead::ofText("1"),
         true, Outcome::MemoryWarning},
        {"MemoryBeforeConnection", QStringLiteral("Falha na Ligação; out of memory"), none, true,
         Outcome::MemoryWarning},
        {"ConnectionFirstSpelling", QStringLiteral("Erro: Falha na Ligação ao servidor"), none,
         true, Outcome::Dropped},
        {"ConnectionSecondSpelling", QStringLiteral("Falha na Ligacão"), none, true,
         Outcome::Dropped},
        {"ConnectionThirdSpellingLowerCase", "x falha na ligacao y", none, true, Outcome::Dropped},
        {"ConnectionAccentedCapitals", QStringLiteral("FALHA NA LIGAÇÃO"), none, true,
         Outcome::Dropped},
        {"ShowMissing", "Disk full", none, true, Outcome::Stored},
        {"ShowZero", "Disk full", RegistryRead::ofText("0"), true, Outcome::Stored},
        {"ShowOne", "Disk full", RegistryRead::ofText("1"), true, Outcome::Dialog},
        {"ShowWord", "Disk full", RegistryRead::ofText("sim"), true, Outcome::Dialog},
        {"ShowEmptyText", "Disk full", RegistryRead::ofText(""), true, Outcome::Dialog},
        {"ShowZeroWithBlank", "Disk full", RegistryRead::ofText("0 "), true, Outcome::Dialog},
        {"ShowLookupFailed", "Disk full", RegistryRead::empty(), true, Outcome::Dialog},
        {"ShowOneWithoutDisplay", "Disk full", RegistryRead::ofText("1"), false, Outcome::Stored},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts without a store file and with empty recorders, so its checks see only
        // its own effects.
        QFile::remove(store.storePath());
        boxes.shown.clear();
        log.lines.clear();
        reads = dialogs = done = 0;

        EXPECT_EQ(run(row.description, row.show, row.canShow), row.outcome);

        EXPECT_EQ(done, 1);
        EXPECT_TRUE(handled);
        // Memory and connection reports are decided before the setting is read, so those rows
        // expect no read.
        const bool early = row.outcome == Outcome::MemoryWarning || row.outcome == Outcome::Dropped;
        EXPECT_EQ(reads, early ? 0 : 1) << "the registry is read only when it decides";
        EXPECT_EQ(stored(), row.outcome == Outcome::Stored);
        EXPECT_EQ(dialogs, row.outcome == Outcome::Dialog ? 1 : 0);
        if (row.outcome == Outcome::MemoryWarning) {
            ASSERT_EQ(boxes.shown.size(), 1);
            EXPECT_EQ(boxes.shown[0].text.toUtf8(), MemoryWarning.toUtf8());
            EXPECT_EQ(boxes.shown[0].title, QStringLiteral("Halvorn Mendwell Software"));
            EXPECT_EQ(boxes.shown[0].icon, MessageBox::Icon::Information);
        } else {
            EXPECT_TRUE(boxes.shown.isEmpty());
        }
        EXPECT_EQ(log.contains(QStringLiteral("no display")), !row.canShow);
    }
}

// A report the store could not keep ends as not handled, so that the service's answer says
// so and the caller keeps it; the folder message is shown only when the folder is missing.
TEST_F(ReportEntryTest, AReportThatCannotBeStoredIsNotAnnouncedAsStored)
{
    // A folder in the file's place makes the append fail. The outcome is still Stored, but
    // completion reports not handled, and no box appears.
    ASSERT_TRUE(QDir().mkpath(store.storePath())); // a folder where the store should be
    EXPECT_EQ(run("Disk full", RegistryRead::null()), Outcome::Stored);
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(handled);
    EXPECT_TRUE(boxes.shown.isEmpty());

    done = 0;
    handled = true;
    // With a file where the system folder should be, the folder message, titled "Pasta de
    // Sistema", is shown.
    QDir(store.systemFolder()).removeRecursively();
    QFile blocker(store.systemFolder()); // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    EXPECT_EQ(run("Disk full", RegistryRead::null()), Outcome::Stored);
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(handled);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].title, QStringLiteral("Pasta de Sistema"));
}

TEST_F(ReportEntryTest, NaoEnviarInTheRealDialogLeavesNoRecord)
{
    // A slot that yields no send window, so the dialog has nothing to hand a send to.
    SendWindowSlot noSending([]() -> frmEnviar* { return nullptr; });
    frmMsg dialog(time, boxes, noSending, [] { return QStringLiteral("user"); });
    ReportEntry entry(
        boxes, [] { return RegistryRead::ofText("1"); }, store, log, true);
    const ReportEntry::DialogShower shower = [&](const ReportTexts& t,
                                                 std::function<void()> closed) {
        dialog.setReport(t);
        // Single-shot, so completion runs once, when the dialog finishes.
        QObject::connect(&dialog, &QDialog::finished, &dialog, closed, Qt::SingleShotConnection);
        dialog.open();
    };

    // Report returns the Dialog outcome at once, while completion waits for the dialog to close.
    EXPECT_EQ(
        entry.Report({"App", "Mod", "Cls", "Proc", "Disk full"}, shower, [&](bool) { ++done; }),
        Outcome::Dialog);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(done, 0) << "the call waits for the dialog";

    // Pressing "Não enviar" closes the dialog, completes the report and stores nothing.
    dialog.Command2->click();

    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(stored());
}

} // namespace
