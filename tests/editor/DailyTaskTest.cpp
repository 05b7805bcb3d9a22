/*
 * Tests for scheduling a daily run: turning an hour entry into an hour, building the Windows
 * schtasks command lines, rewriting crontab text around one tagged entry, and quoting the program
 * path so both cron and the shell get it back intact. The CrontabScheduler tests run a fake
 * crontab shell script that lives in a temporary folder and logs each call it gets. The helper
 * replace() drives the scheduler's asynchronous callback through a local event loop, which a
 * 60-second timer stops if the callback never comes. cronSplit models how cron cuts a command at
 * "%", so the shell round trip can check the quoting.
 */
#include "editor/DailyTask.h"
#include "editor/CrontabScheduler.h"
#include "support/ProcessWait.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>

using namespace halvorn;

namespace {

// Only canonical decimal strings from 1 to 24 are accepted, and 24 maps to midnight (0). Zero, 25,
// the empty string, leading zeros, spaces and fractions all give no hour.
TEST(DailyHour, TakesOnlyTheEntriesOfTheHourList)
{
    struct Row
    {
        const char* entry;
        std::optional<int> hour;
    };
    const Row rows[] = {
        {"1", 1},
        {"6", 6},
        {"10", 10},
        {"23", 23},
        {"24", 0},
        {"0", std::nullopt},
        {"25", std::nullopt},
        {"", std::nullopt},
        {"06", std::nullopt},
        {" 6", std::nullopt},
        {"6.0", std::nullopt},
        {"x", std::nullopt},
    };
    for (const Row& row : rows) {
        // The trace names the entry in any failure, so the failing row can be found.
        SCOPED_TRACE(row.entry);
        EXPECT_EQ(dailyHour(QString::fromLatin1(row.entry)), row.hour);
    }
}

// Every hour gives two lines: a forced delete of the named task, then a forced daily create. The
// start time is zero-padded as HH:00:00, so "24" becomes 00:00:00 because dailyHour has already
// mapped it to 0.
TEST(SchtasksCommandLines, DeleteThenCreateDailyAtTheHour)
{
    struct Row
    {
        const char* entry;
        const char* create;
    };
    const Row rows[] = {
        {"6", "cmd /C Schtasks.exe /CREATE /SC DAILY /ST 06:00:00 /F /TN \"Vorlan Auto\" "
              "/TR \"%WinDir%\\Vorlan.exe\""},
        {"10", "cmd /C Schtasks.exe /CREATE /SC DAILY /ST 10:00:00 /F /TN \"Vorlan Auto\" "
               "/TR \"%WinDir%\\Vorlan.exe\""},
        {"24", "cmd /C Schtasks.exe /CREATE /SC DAILY /ST 00:00:00 /F /TN \"Vorlan Auto\" "
               "/TR \"%WinDir%\\Vorlan.exe\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.entry);
        // The dereference needs dailyHour to accept the entry, and each of the three rows is in
        // the accepted range.
        const QStringList lines = schtasksCommandLines(*dailyHour(QString::fromLatin1(row.entry)));
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines.at(0),
                  QStringLiteral("cmd /C Schtasks.exe /DELETE /TN \"Vorlan Auto\" /F"));
        EXPECT_EQ(lines.at(1), QString::fromLatin1(row.create));
    }
}

const QString Vorlan = QStringLiteral("/opt/halvorn/bin/Vorlan");
// The full expected line for hour 6: minute 0, every day, the path in single quotes, then the tag
// comment and a closing line feed.
const QByteArray Entry6 = "0 6 * * * '/opt/halvorn/bin/Vorlan' # Vorlan Auto\n";

// Any line ending in the tag is a match, even with trailing spaces or "\r". The first match is
// replaced in place, later matches are dropped, and with no match the entry is appended. Other
// lines pass through byte for byte, and a missing final line feed is added first. A tag followed
// by more text is not a match.
TEST(CrontabText, ReplacesTheTaggedLinesByOneEntryAndKeepsTheRest)
{
    struct Row
    {
        const char* name;
        QByteArray before;
        QByteArray after;
    };
    // The tab, trailing spaces and blank line show that untagged lines are kept exactly.
    const QByteArray others = "MAILTO=\"\"\n# m h dom mon dow command\n"
                              "*/5 * * * *\t/usr/bin/backup --quiet  \n\n";
    const Row rows[] = {
        {"empty", "", Entry6},
        {"others_kept_entry_appended", others, others + Entry6},
        {"entry_replaced_in_place", "A=1\n0 3 * * * '/old/Vorlan' # Vorlan Auto\n1 2 * * * true\n",
         "A=1\n" + Entry6 + "1 2 * * * true\n"},
        {"several_entries_become_one",
         "0 1 * * * x # Vorlan Auto\nB=2\n0 2 * * * y # Vorlan Auto \r\n", Entry6 + "B=2\n"},
        {"last_line_without_line_feed", "1 2 * * * true", "1 2 * * * true\n" + Entry6},
        {"similar_tag_in_the_middle_kept", "0 1 * * * x # Vorlan Auto old\n",
         "0 1 * * * x # Vorlan Auto old\n" + Entry6},
        {"carriage_returns_kept", "A=1\r\nB=2\r\n", "A=1\r\nB=2\r\n" + Entry6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CrontabScheduler::withDailyEntry(row.before, 6, Vorlan), row.after);
    }
}

TEST(CrontabText, EntryLineQuotesThePathForShellAndCron)
{
    // An embedded quote becomes '\'' (close, escaped quote, reopen). "%" is taken out of the
    // quotes as \%: cron drops the backslash, and the shell then reads the bare "%" literally. A
    // newline can't sit on one crontab line, so it throws.
    EXPECT_EQ(CrontabScheduler::entryLine(0, QStringLiteral("/a b/it's 100%/Vorlan")),
              QByteArray("0 0 * * * '/a b/it'\\''s 100'\\%'/Vorlan' # Vorlan Auto"));
    EXPECT_EQ(CrontabScheduler::entryLine(23, QStringLiteral("/usr/bin/Vorlan")),
              QByteArray("0 23 * * * '/usr/bin/Vorlan' # Vorlan Auto"));
    EXPECT_THROW(CrontabScheduler::entryLine(6, QStringLiteral("/a\nb/Vorlan")), Failure);
}

// Debian's cron, as crontab(5) puts it: the command ends at the first "%" that no backslash
// escapes, and what follows goes to the command's standard input (each further "%" a line
// break). A backslash escapes the character after it: before "%" it is dropped and the "%"
// kept; before anything else both stay, and neither is looked at again.
struct CronCommand
{
    // What cron hands to the shell.
    QByteArray command;
    // What cron feeds to the command's standard input; empty when the field has no unescaped "%".
    QByteArray input;
};

CronCommand cronSplit(const QByteArray& field)
{
    CronCommand out;
    bool escaped = false;
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        if (escaped) {
            // The backslash was already appended when it was seen, so an escaped "%" overwrites
            // it. Any other character follows the kept backslash.
            if (c == '%')
                out.command.back() = '%';
            else
                out.command += c;
            escaped = false;
        } else if (c == '\\') {
            out.command += c;
            escaped = true;
        } else if (c == '%') {
            // Backslashes are not looked at after the split: every later "%" becomes a line feed.
            out.input = field.mid(i + 1);
            out.input.replace('%', '\n');
            break;
        } else {
            out.command += c;
        }
    }
    return out;
}

TEST(CrontabText, TheCronModelSplitsAsCronDoes)
{
    EXPECT_EQ(cronSplit("mail joe%Joe,%%Where?%").command, QByteArray("mail joe"));
    EXPECT_EQ(cronSplit("mail joe%Joe,%%Where?%").input, QByteArray("Joe,\n\nWhere?\n"));
    EXPECT_EQ(cronSplit("date +\\%s").command, QByteArray("date +%s"));
    EXPECT_EQ(cronSplit("a\\\\%b").command, QByteArray("a\\\\"));
    EXPECT_EQ(cronSplit("a\\\\%b").input, QByteArray("b"));
}

// Whatever the folder is called, cron hands the shell the whole command and the shell
// starts exactly that path.
TEST(CrontabText, EveryFolderNameReachesTheShellIntact)
{
    // The names mix spaces, quotes, "%" after runs of backslashes, a trailing backslash and shell
    // metacharacters. Each has to survive both cron's split and the shell's parsing.
    const char* const folders[] = {
        "/usr/bin",
        "/home/ana/my tools",
        "/opt/it's",
        "/opt/100%",
        "/opt/a\\%b",
        "/opt/a\\\\%b",
        "/opt/a\\",
        "/opt/%%",
        "/opt/'%",
        "/opt/\\'",
        "/opt/$(true)`x`\"*?",
    };
    for (const char* folder : folders) {
        SCOPED_TRACE(folder);
        const QString program = QFile::decodeName(folder) + QStringLiteral("/Vorlan");
        ASSERT_TRUE(CrontabScheduler::canCarry(program));
        const QByteArray line = CrontabScheduler::entryLine(6, program);
        const QByteArray fields = "0 6 * * * ";
        ASSERT_TRUE(line.startsWith(fields));
        const CronCommand cron = cronSplit(line.mid(fields.size()));
        // Empty input shows that no "%" got through to trigger cron's split.
        EXPECT_EQ(cron.input, QByteArray());

        QProcess sh;
        // printf '%s' prints the one argument the shell parsed from the command, with no newline
        // added, so its output can be compared byte for byte with the encoded path. The single
        // quotes stop $() and backticks from running.
        sh.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"),
                  QStringLiteral("printf '%s' ") + QString::fromLocal8Bit(cron.command)});
        ASSERT_TRUE(sh.waitForFinished(10000));
        EXPECT_EQ(sh.readAllStandardOutput(), QFile::encodeName(program));
    }
    // Carriage returns and line feeds can't be carried at all.
    EXPECT_FALSE(CrontabScheduler::canCarry(QStringLiteral("/opt/a\nb/Vorlan")));
    EXPECT_FALSE(CrontabScheduler::canCarry(QStringLiteral("/opt/a\rb/Vorlan")));
}

// A crontab program of the test's own: "-l" prints <dir>/crontab (or says there is none),
// "-" installs standard input as <dir>/crontab; every call is logged to <dir>/calls.
// `extra` runs first, to make it fail or hang.
class FakeCrontab
{
public:
    // The script keeps the folder in d and logs its arguments to calls. It then runs extra and
    // dispatches on the first argument. An install writes crontab.new and moves it over crontab
    // only if cat succeeded, so a failed write leaves the old file.
    explicit FakeCrontab(const QByteArray& extra = {})
    {
        const QByteArray dir = QFile::encodeName(m_dir.path());
        QFile script(program());
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\n"
                     "d='" +
                     dir +
                     "'\n"
                     "echo \"$@\" >> \"$d/calls\"\n" +
                     extra +
                     "case \"$1\" in\n"
                     "-l) if [ -f \"$d/crontab\" ]; then cat \"$d/crontab\"; "
                     "else echo \"no crontab for $(id -un)\" >&2; exit 1; fi ;;\n"
                     "-) cat > \"$d/crontab.new\" && mv \"$d/crontab.new\" \"$d/crontab\" ;;\n"
                     "*) exit 2 ;;\n"
                     "esac\n");
        script.close();
        // The owner-execute bit lets the script be started directly through its shebang.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString program() const { return m_dir.filePath(QStringLiteral("crontab-fake")); }
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    QByteArray read(const char* name) const
    {
        QFile f(path(name));
        // The "<missing>" marker lets tests assert that a file was never written, for example
        // calls when the fake never ran.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    void setCrontab(const QByteArray& text) const
    {
        QFile f(path("crontab"));
        f.open(QIODevice::WriteOnly);
        f.write(text);
    }

private:
    // The folder and the script in it are removed when the fake is destroyed.
    QTemporaryDir m_dir;
};

// Runs one replacement and waits, through the event loop, for its outcome.
std::optional<Failure> replace(CrontabScheduler& scheduler, int hour)
{
    // The outer optional records whether the callback ran at all. An empty inner optional means
    // success.
    std::optional<std::optional<Failure>> outcome;
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    // If the callback never fires, the guard ends the loop after 60 s instead of letting it hang.
    guard.start(60000);
    scheduler.replaceDailyTask(hour, [&](std::optional<Failure> f) {
        outcome = std::move(f);
        loop.quit();
    });
    // The callback may run synchronously inside replaceDailyTask. A quit() before exec() has no
    // effect, so exec would then block until the guard fired.
    if (!outcome)
        loop.exec();
    if (!outcome) {
        ADD_FAILURE() << "the replacement never finished";
        // Number 0 still counts as a failure, so callers that expect success fail too.
        return Failure(0, QStringLiteral("never finished"));
    }
    return *outcome;
}

// The fake's "-l" exits 1 when there is no crontab. The scheduler still succeeds and installs only
// the entry, with exactly one list call followed by one install.
TEST(CrontabScheduler, CreatesTheOnlyEntryWhenTheUserHasNoCrontab)
{
    FakeCrontab crontab;
    CrontabScheduler scheduler(crontab.program(), Vorlan);
    const auto failure = replace(scheduler, 6);
    EXPECT_FALSE(failure) << failure->description.toStdString();
    EXPECT_EQ(crontab.read("crontab"), Entry6);
    EXPECT_EQ(crontab.read("calls"), QByteArray("-l\n-\n"));
}

// The second save replaces the first save's entry instead of adding another.
TEST(CrontabScheduler, SavingTwiceKeepsOtherLinesAndOneEntry)
{
    FakeCrontab crontab;
    const QByteArray others = "MAILTO=\"\"\n30 1 * * 0\t/usr/bin/weekly\n";
    crontab.setCrontab(others + "0 9 * * * '/old/Vorlan' # Vorlan Auto\n");
    CrontabScheduler scheduler(crontab.program(), Vorlan);
    ASSERT_FALSE(replace(scheduler, 6));
    ASSERT_FALSE(replace(scheduler, 0));
    EXPECT_EQ(crontab.read("crontab"),
              others + "0 0 * * * '/opt/halvorn/bin/Vorlan' # Vorlan Auto\n");
}

// In each row extra makes one step refuse, die or overflow. In the last row the program path
// doesn't exist. Every case must leave "A=1\n" untouched.
TEST(CrontabScheduler, FailuresLeaveTheCrontabAsItWas)
{
    struct Row
    {
        const char* name;
        QByteArray extra; // shell lines run before the fake's own work
        bool missingProgram;
        int number;
        const char* description; // a part of it
    };
    const Row rows[] = {
        {"reading_refused",
         "[ \"$1\" = -l ] && { echo 'You are not allowed to use this program' >&2; exit 1; }\n",
         false, DailyTaskError::ToolFailed, "not allowed"},
        {"writing_refused", "[ \"$1\" = - ] && { echo 'errors in crontab file' >&2; exit 1; }\n",
         false, DailyTaskError::ToolFailed, "errors in crontab file"},
        {"writing_dies", "[ \"$1\" = - ] && kill -9 $$\n", false, DailyTaskError::ToolFailed,
         "abnormally"},
        {"crontab_too_large",
         "[ \"$1\" = -l ] && { head -c 1100000 /dev/zero | tr '\\0' x; exit 0; }\n", false,
         DailyTaskError::ToolFailed, "larger than"},
        {"program_missing", "", true, DailyTaskError::CannotStart, "Cannot start"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeCrontab crontab(row.extra);
        crontab.setCrontab("A=1\n");
        CrontabScheduler scheduler(
            row.missingProgram ? crontab.path("no-such-crontab") : crontab.program(), Vorlan);
        const auto failure = replace(scheduler, 6);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->number, row.number);
        EXPECT_TRUE(failure->description.contains(QLatin1String(row.description)))
            << failure->description.toStdString();
        EXPECT_EQ(crontab.read("crontab"), QByteArray("A=1\n"));
    }
}

// Unless both processes are ended, the background sleep would outlive the fake that started it.
TEST(CrontabScheduler, AHangingCrontabIsEndedWithWhatItStarted)
{
    // The fake starts a child and waits; both write their process ids first.
    FakeCrontab crontab("sleep 300 & echo $! > \"$d/child\"; echo $$ > \"$d/pid\"; wait\n");
    crontab.setCrontab("A=1\n");
    CrontabScheduler scheduler(crontab.program(), Vorlan);
    // A one-second limit keeps the test short and stays well under replace()'s 60-second guard.
    scheduler.setTimeoutMs(1000);
    const auto failure = replace(scheduler, 6);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->number, DailyTaskError::TimedOut);
    EXPECT_EQ(crontab.read("crontab"), QByteArray("A=1\n"));
    const qint64 pid = crontab.read("pid").trimmed().toLongLong();
    const qint64 child = crontab.read("child").trimmed().toLongLong();
    ASSERT_GT(pid, 0);
    ASSERT_GT(child, 0);
    // SIGKILL takes effect asynchronously: wait for each process to end, not for a moment.
    EXPECT_TRUE(halvorn::test::waitForExit(static_cast<pid_t>(pid), 10000));
    EXPECT_TRUE(halvorn::test::waitForExit(static_cast<pid_t>(child), 10000));
}

// Both -1 and 24 are rejected. For the scheduler, 24 is already outside the day; only dailyHour
// maps it to 0.
TEST(CrontabScheduler, RefusesAnHourOutsideTheDay)
{
    FakeCrontab crontab;
    CrontabScheduler scheduler(crontab.program(), Vorlan);
    for (const int hour : {-1, 24}) {
        const auto failure = replace(scheduler, hour);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->number, DailyTaskError::InvalidArgument);
    }
    // The rejection happens before the program runs, so calls is never created.
    EXPECT_EQ(crontab.read("calls"), QByteArray("<missing>"));
}

} // namespace
