/*
 * Exercises ReportStore and ReportStoreReader. ReportStore appends each report as an empty line, a
 * marker line, five texts and a minute-precision date, each ended by CRLF, to ErrorReport.txt in
 * the Zozo07 folder under a base path. ReportStoreReader counts lines and parses stored bytes back
 * into records. Each test gets a fresh temporary directory, fake time, and recorders for the
 * message boxes and log lines the store reports through. The tests cover field encoding, recovery
 * from a record cut short, the lock file and its wait bound, group file modes, foreign objects in
 * place of the store or lock, and dropLeading's rewrite through a temporary file and rename.
 */
#include "service/core/ReportStore.h"
#include "service/transmission/ReportStoreReader.h"

#include "support/FakeTime.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace halvorn;
using namespace halvorn::test;

namespace {

// Returns an empty array when the file cannot be opened, so a missing store and an empty one
// compare alike here; tests that need the difference check QFile::exists.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE in a void helper returns only from this helper on failure; the calling test goes on,
// with the failure recorded.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The five texts in the order the store writes them: application, module, class name, procedure,
// description.
const ReportTexts Sample{QStringLiteral("Halvorn Software"), QStringLiteral("Vorlan"),
                         QStringLiteral("Main"), QStringLiteral("Main"),
                         QStringLiteral("Error Number = 10061 | Description = Connection refused")};

// The exact bytes one append of Sample yields at the fixture's fake time; ReportStoreReader counts
// them as 8 lines.
const QByteArray SampleRecord = "\r\n--- Error Report ---\r\n"
                                "Halvorn Software\r\n"
                                "Vorlan\r\n"
                                "Main\r\n"
                                "Main\r\n"
                                "Error Number = 10061 | Description = Connection refused\r\n"
                                "2026-12-09 06:00\r\n";

class ReportStoreTest : public ::testing::Test
{
protected:
    QString base() const { return m_dir.path(); }
    QString folder() const { return base() + QStringLiteral("/Zozo07"); }
    QString storeFile() const { return folder() + QStringLiteral("/ErrorReport.txt"); }

    QTemporaryDir m_dir;
    // m_base is what the store's path callback returns on every call, so a test may repoint it
    // before appending, as the folder-error test does.
    QString m_base = m_dir.path();
    FakeTime time;
    RecordingMessageBox boxes;
    RecordingLog log;
    // Declared last, so the recorders and fake time it is given are built before it and destroyed
    // after it.
    ReportStore store{[this] { return m_base; }, boxes, log, time};
};

TEST_F(ReportStoreTest, FirstRecordCreatesTheFolderAndSecondLeavesTheFirstUnchanged)
{
    // The callback passed to append runs once per append, whatever the result.
    int done = 0;
    EXPECT_EQ(store.append(Sample, [&] { ++done; }), ReportStore::AppendResult::Stored);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(fileBytes(storeFile()), SampleRecord);
    EXPECT_EQ(ReportStoreReader::countLines(SampleRecord), 8);

    // 65 s on the fake clock moves the stamped minute on by one; the seconds are not stored, so
    // the second record's date differs from the first only in its minute.
    time.advance(65 * 1000);
    const ReportTexts second{"A", "B", "C", "D", "E"};
    store.append(second);
    const QByteArray both = fileBytes(storeFile());
    EXPECT_TRUE(both.startsWith(SampleRecord));
    EXPECT_EQ(both.mid(SampleRecord.size()),
              "\r\n--- Error Report ---\r\nA\r\nB\r\nC\r\nD\r\nE\r\n2026-12-09 06:01\r\n");
    // Two records of 8 lines each.
    EXPECT_EQ(ReportStoreReader::countLines(both), 16);
    // A plain append writes the store in place and leaves no temporary file behind.
    EXPECT_FALSE(QFile::exists(folder() + QStringLiteral("/ErrorReport.tmp")));
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(ReportStoreTest, FieldsAreStoredAsOneAnsiLineEach)
{
    // Each row gives a description and the bytes expected on the seventh line. Text goes to a
    // single-byte code page where ç is one byte, each CR and each LF becomes its own space (so
    // CRLF gives two), and a character outside the code page becomes '?'.
    const struct
    {
        const char* name;
        QString description;
        QByteArray line7;
    } rows[] = {
        {"Empty", QString(), ""},
        {"CedillaIsOneByte", QStringLiteral("Falha: ç"), "Falha: \xe7"},
        {"LineBreaksBecomeSpaces", QStringLiteral("one\r\ntwo\nthree\rfour"),
         "one  two three four"},
        {"OutsideTheCodePage", QStringLiteral("ok \u4e2d"), "ok ?"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts with no store, so the seventh line is that row's description.
        QFile::remove(storeFile());
        ReportTexts texts = Sample;
        texts.description = row.description;
        store.append(texts);
        const QByteArray bytes = fileBytes(storeFile());
        EXPECT_EQ(ReportStoreReader::countLines(bytes), 8);
        // split('\n') leaves the '\r' on each line, hence the '\r' added to the expected bytes.
        EXPECT_EQ(bytes.split('\n').at(6), row.line7 + '\r');
    }
}

TEST_F(ReportStoreTest, AStaleTemporaryFileIsReplacedNotAppendedTo)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    // A leftover temporary file with unrelated content, as a crash during a rewrite could leave.
    writeFile(folder() + QStringLiteral("/ErrorReport.tmp"), "left over from a crash\r\n");
    store.append(Sample);
    EXPECT_EQ(fileBytes(storeFile()), SampleRecord) << "an append does not go through it";
    // Two copies now; dropLeading rewrites the store through the temporary file, which must be
    // started fresh rather than added to, or the leftover line would lead the result.
    store.append(Sample);
    EXPECT_TRUE(store.dropLeading(SampleRecord));
    EXPECT_EQ(fileBytes(storeFile()), SampleRecord);
    EXPECT_FALSE(QFile::exists(folder() + QStringLiteral("/ErrorReport.tmp")));
}

// What a crash in the middle of an append can leave at the end of the store, and what the
// next append makes of it: the record cut short goes (it was never acknowledged), every
// whole record stays, and the store reads as whole records again.
TEST_F(ReportStoreTest, ARecordCutShortByACrashGoesBeforeTheNextAppend)
{
    // Two whole records, which every row except the last two keeps.
    const QByteArray whole = SampleRecord + SampleRecord;
    // The bytes the append in the loop writes, differing from SampleRecord only in the module
    // text.
    const QByteArray next = QByteArray(SampleRecord).replace("Vorlan", "Next");
    // A tail is dropped unless it is a whole record. AllButTheLastLineEnd keeps its record, since
    // all eight lines are there and only the final CRLF is missing. AllButHalfTheDate cuts into
    // the date line, so it goes. A store with no marker at all, as in NoRecordAtAll, is kept as it
    // is.
    const struct
    {
        const char* name;
        QByteArray before;
        QByteArray kept;
    } rows[] = {
        {"WholeRecordsOnly", whole, whole},
        {"TheEmptyLineOnly", whole + "\r\n", whole},
        {"HalfTheLineEnd", whole + "\r", whole},
        {"PartOfTheMarker", whole + "\r\n--- Error Rep", whole},
        {"MarkerAndThreeLines", whole + SampleRecord.left(SampleRecord.indexOf("Main")), whole},
        {"AllButTheLastLineEnd", whole + SampleRecord.chopped(2), whole + SampleRecord.chopped(2)},
        {"AllButHalfTheDate", whole + SampleRecord.chopped(8), whole},
        {"NothingButACutRecord", SampleRecord.left(30), ""},
        {"NoRecordAtAll", "notes\r\n", "notes\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QDir().mkpath(folder());
        writeFile(storeFile(), row.before);
        ASSERT_EQ(store.append({"Halvorn Software", "Next", "Main", "Main", Sample.description}),
                  ReportStore::AppendResult::Stored);
        const QByteArray after = fileBytes(storeFile());
        // Where the kept bytes lack a final line end, the append supplies CRLF before its own
        // record.
        const QByteArray kept =
            row.kept.endsWith('\n') || row.kept.isEmpty() ? row.kept : row.kept + "\r\n";
        EXPECT_EQ(after, kept + next);
        EXPECT_EQ(ReportStoreReader::countLines(after), ReportStoreReader::countLines(kept) + 8);
    }
}

// A text that reads exactly as the marker line (any client may send one) is stored so that
// it is never taken for the start of a record: the next append's torn-tail cut would
// otherwise cut the whole record that holds it short, and the reader would then take the
// next record's lines for its fields.
TEST_F(ReportStoreTest, ATextThatIsTheMarkerLineIsNotTakenForARecord)
{
    // The marker as text, so it can be sent as any field.
    const QString marker = QString::fromLatin1(ReportStoreReader::RecordMarker);
    const struct
    {
        const char* name;
        ReportTexts texts;
    } rows[] = {
        {"Description", {"Halvorn Software", "Vorlan", "Main", "", marker}},
        {"Application", {marker, "Vorlan", "Main", "Main", "x"}},
        {"EveryText", {marker, marker, marker, marker, marker}},
    };
    const ReportTexts next{"Halvorn Software", "Next", "Main", "Main", Sample.description};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(storeFile());
        // The first append stores the marker texts; the second runs the torn-tail check over that
        // record.
        ASSERT_EQ(store.append(row.texts), ReportStore::AppendResult::Stored);
        ASSERT_EQ(store.append(next), ReportStore::AppendResult::Stored);
        QList<StoredRecord> records = ReportStoreReader::readRecords(fileBytes(storeFile()));
        ASSERT_EQ(records.size(), 2);
        // The comparison trims each field, so the stored form of a marker text may differ from it
        // only by surrounding whitespace.
        for (QString* text :
             {&records[0].texts.application, &records[0].texts.module, &records[0].texts.className,
              &records[0].texts.procedure, &records[0].texts.description})
            *text = text->trimmed();
        EXPECT_EQ(records[0].texts, row.texts);
        EXPECT_EQ(records[1].texts, next);
        // No part of the first record may have been cut as torn; on failure the whole log is
        // printed.
        EXPECT_FALSE(log.contains(QStringLiteral("cut short")))
            << log.lines.join(u'\n').toStdString();
    }
}

// The lock held by another process: the operation gives up after its bound, says why, and
// leaves the store as it was; once the lock is free it works again.
TEST_F(ReportStoreTest, ALockHeldElsewhereIsWaitedForOnlySoLong)
{
    // A bound of 50 keeps the failing calls below short; the first append also creates the lock
    // file.
    store.setLockWait(50);
    store.append(Sample);
    // flock locks belong to the open file description, so this descriptor's exclusive lock
    // conflicts with the store's own open even within one process.
    const int holder = ::open(QFile::encodeName(folder() + "/ErrorReport.lock"), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_EQ(store.append(Sample), ReportStore::AppendResult::Failed);
    EXPECT_TRUE(log.contains(QStringLiteral("held by another process")));
    // Reading, dropping and appending all need the lock, and each fails without touching the
    // store.
    EXPECT_EQ(store.read(), std::nullopt);
    EXPECT_FALSE(store.dropLeading(SampleRecord));
    EXPECT_EQ(fileBytes(storeFile()), SampleRecord);
    ::close(holder);
    // Once the descriptor is closed its lock is released and the next append goes through.
    EXPECT_EQ(store.append(Sample), ReportStore::AppendResult::Stored);
    EXPECT_EQ(fileBytes(storeFile()), SampleRecord + SampleRecord);
}

// Something other than a lock file in the lock's place is replaced by one, never waited on
// or followed.
TEST_F(ReportStoreTest, AFifoOrALinkInTheLocksPlaceIsReplaced)
{
    // A regular file a symlink in the lock's place points to; its bytes must not change.
    const QString elsewhere = base() + QStringLiteral("/elsewhere");
    writeFile(elsewhere, "not the lock");
    const QString lock = folder() + QStringLiteral("/ErrorReport.lock");
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "fifo" : "symlink");
        QDir().mkpath(folder());
        QFile::remove(lock);
        if (fifo) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(lock), 0600), 0);
        } else {
            ASSERT_TRUE(QFile::link(elsewhere, lock));
        }
        EXPECT_EQ(store.append(Sample), ReportStore::AppendResult::Stored);
        // The lock is now a regular file, not the fifo and not a link.
        EXPECT_TRUE(QFileInfo(lock).isFile() && !QFileInfo(lock).isSymLink());
        EXPECT_EQ(fileBytes(elsewhere), "not the lock");
    }
}

// Whoever writes first, and whatever their umask, the folder and the files it makes are for
// every user of the folder's group: run as root, a second user of that group adds to the
// store made by the first.
TEST_F(ReportStoreTest, TheFirstWritersUmaskDoesNotShutOutTheOthers)
{
    // With umask 077 the group bits would be stripped from anything created with default modes.
    const mode_t old = ::umask(077);
    store.append(Sample);
    ::umask(old);
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(folder()), &info), 0);
    // 02770: set-group-ID on the folder, so new files take the folder's group, and read, write and
    // search for owner and group.
    EXPECT_EQ(info.st_mode & 07777, 02770u);
    for (const char* name : {"/ErrorReport.txt", "/ErrorReport.lock"}) {
        ASSERT_EQ(::stat(QFile::encodeName(folder() + name), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0660u) << name;
    }
    // Switching to another user and group needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second user needs root to switch to";

    constexpr gid_t Group = 4242; // the folder's group, as the halvorn group would be
    constexpr uid_t Other = 4343; // a second user, a member of it
    // Gives the base, the folder and both files to the shared group, as an administrator would.
    for (const char* path : {"", "/Zozo07", "/Zozo07/ErrorReport.txt", "/Zozo07/ErrorReport.lock"})
        ASSERT_EQ(::chown(QFile::encodeName(base() + path), 0, Group), 0) << path;
    // Only the owner and the group may enter the base.
    ASSERT_EQ(::chmod(QFile::encodeName(base()), 0770), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const gid_t groups[] = {Group};
        // Groups and gid must be set before setuid, since after dropping to an ordinary uid the
        // process may no longer change them; exit code 3 marks that step failing.
        if (::setgroups(1, groups) != 0 || ::setgid(Group) != 0 || ::setuid(Other) != 0)
            _exit(3);
        ::umask(077);
        // The exit code carries the result to the parent; _exit skips the test framework's
        // teardown in the child.
        _exit(store.append(Sample) == ReportStore::AppendResult::Stored ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // The second user's record follows the first user's.
    EXPECT_EQ(fileBytes(storeFile()), SampleRecord + SampleRecord);
}

TEST_F(ReportStoreTest, AStoreWithoutItsLastLineEndGetsOneBeforeTheRecord)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    writeFile(storeFile(), "cut short");
    store.append(Sample);
    // Unlike a cut record after a marker, a store holding no marker is kept; it only gets the
    // missing line end.
    EXPECT_EQ(fileBytes(storeFile()), "cut short\r\n" + SampleRecord);
}

TEST_F(ReportStoreTest, AFolderThatCannotBeCreatedShowsTheMessageAndWritesNothing)
{
    // Not even root can make a folder below a regular file.
    m_base = m_dir.filePath(QStringLiteral("plain-file"));
    // The base is now a regular file, so the folder below it cannot be made.
    writeFile(m_base, "not a folder");
    int done = 0;
    // Checks that the box is shown before the completion callback runs.
    boxes.onShow = [&](const RecordingMessageBox::Shown&) { EXPECT_EQ(done, 0); };

    EXPECT_EQ(store.append(Sample, [&] { ++done; }), ReportStore::AppendResult::FolderError);

    EXPECT_EQ(done, 1) << "the append waits for the message to be closed";
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Erro: Não foi possível criar a pasta de "
                                                  "sistema. Contacte o Administrador."));
    EXPECT_EQ(boxes.shown[0].title, QStringLiteral("Pasta de Sistema"));
    EXPECT_EQ(boxes.shown[0].icon, MessageBox::Icon::Critical);
    // The file standing in the base's place is not touched.
    EXPECT_EQ(fileBytes(m_base), "not a folder");
    // The report that could not be stored still reaches the log.
    EXPECT_TRUE(log.contains(QStringLiteral("Connection refused"))) << "the report is logged";
}

TEST_F(ReportStoreTest, AStoreThatCannotBeReadIsLeftAlone)
{
    // A folder where the store should be: it can be opened but not read as a file.
    ASSERT_TRUE(QDir().mkpath(storeFile() + QStringLiteral("/inside")));
    int done = 0;
    // Failed rather than FolderError: the folder exists, but the store cannot be read as a file.
    EXPECT_EQ(store.append(Sample, [&] { ++done; }), ReportStore::AppendResult::Failed);
    EXPECT_EQ(done, 1);
    // The directory in the store's place and what it holds are left as they were.
    EXPECT_TRUE(QDir(storeFile() + QStringLiteral("/inside")).exists());
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("not stored")));
}

// Something other than a file in the store's place: nothing waits on it, reads it or
// replaces it.
TEST_F(ReportStoreTest, AFifoOrALinkInTheStoresPlaceIsNeitherReadNorReplaced)
{
    const QString elsewhere = base() + QStringLiteral("/elsewhere.txt");
    // The link target holds a valid record, so following the link would make read succeed.
    writeFile(elsewhere, SampleRecord);
    const struct
    {
        const char* name;
        std::function<void(const QString&)> make;
    } rows[] = {
        {"Fifo", [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p), 0600), 0); }},
        {"Symlink", [&](const QString& p) { ASSERT_TRUE(QFile::link(elsewhere, p)); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QDir().mkpath(folder());
        QFile::remove(storeFile());
        row.make(storeFile());
        // None of the three operations opens a fifo, which could block, or follows a link.
        EXPECT_EQ(store.read(), std::nullopt);
        EXPECT_FALSE(store.dropLeading(SampleRecord));
        EXPECT_EQ(store.append(Sample), ReportStore::AppendResult::Failed);
        const QFileInfo after(storeFile());
        // The object in the store's place is still the fifo or the link.
        EXPECT_TRUE(after.isSymLink() || !after.isFile()) << "replaced";
        EXPECT_EQ(fileBytes(elsewhere), SampleRecord);
    }
}

TEST_F(ReportStoreTest, ReadAndRemove)
{
    // No store yet gives nullopt, not an empty array.
    EXPECT_EQ(store.read(), std::nullopt);
    store.append(Sample);
    EXPECT_EQ(store.read(), SampleRecord);
    EXPECT_TRUE(store.remove());
    EXPECT_FALSE(QFile::exists(storeFile()));
    EXPECT_EQ(store.read(), std::nullopt);
    // Removing a missing store counts as success.
    EXPECT_TRUE(store.remove()) << "already gone";
}

// Taking what was sent from the front of the store, keeping whatever follows.
TEST_F(ReportStoreTest, DropLeadingKeepsWhatFollowsTheSentPart)
{
    const QByteArray a = SampleRecord;
    const QByteArray b = QByteArray(SampleRecord).replace("Vorlan", "Other");
    // dropLeading succeeds only when the store begins with the sent bytes. It then keeps what
    // follows, and deletes the store if nothing is left. A store that begins otherwise, as in
    // ChangedMeanwhile, is left alone and the call returns false. With no store there is nothing
    // to drop, so the call also returns false.
    const struct
    {
        const char* name;
        std::optional<QByteArray> before; // nullopt: no store
        QByteArray sent;
        bool result;
        std::optional<QByteArray> after;
    } rows[] = {
        {"AllSent", a + b, a + b, true, std::nullopt},
        {"SentPartOfIt", a + b, a, true, b},
        {"NothingSentLeavesItAsItIs", a, "", true, a},
        {"EmptyStoreIsDeleted", QByteArray(), "", true, std::nullopt},
        {"ChangedMeanwhileIsLeftAlone", b + a, a, false, b + a},
        {"NoStore", std::nullopt, a, false, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(storeFile());
        if (row.before) {
            QDir().mkpath(folder());
            writeFile(storeFile(), *row.before);
        }
        EXPECT_EQ(store.dropLeading(row.sent), row.result);
        EXPECT_EQ(QFile::exists(storeFile()), row.after.has_value());
        if (row.after) {
            EXPECT_EQ(fileBytes(storeFile()), *row.after);
        }
        // No path leaves the temporary file behind.
        EXPECT_FALSE(QFile::exists(folder() + QStringLiteral("/ErrorReport.tmp")));
    }
}

// A process killed while it rewrites the store leaves the old or the new store, whole. The
// kill comes at each step the rewrite makes in the folder (the temporary file created, then
// written, then renamed), seen through inotify.
TEST_F(ReportStoreTest, KilledDuringARewriteLeavesTheOldOrTheNewStore)
{
    // Builds a store of more than 32 MiB; each record's two Main texts carry its number, so no two
    // records are equal.
    QByteArray old;
    for (int i = 0; old.size() < 32 * 1024 * 1024; ++i)
        old += QByteArray(SampleRecord).replace("Main", "Main " + QByteArray::number(i));
    // The first record is 4 bytes longer than SampleRecord (both Main texts gain " 0"), so
    // searching from SampleRecord.size() + 1 finds the second record's marker, and sentPart is
    // exactly the first record.
    const QByteArray sent = old.left(SampleRecord.size() + 1);
    const qsizetype cut = old.indexOf("\r\n--- Error Report ---", sent.size());
    const QByteArray sentPart = old.left(cut);
    const QByteArray rest = old.mid(cut);

    // The rewrite's steps in the folder: temporary file created, written, closed, renamed over the
    // store.
    for (const uint32_t killOn : {IN_CREATE, IN_MODIFY, IN_CLOSE_WRITE, IN_MOVED_TO}) {
        SCOPED_TRACE(killOn);
        QDir().mkpath(folder());
        writeFile(storeFile(), old);
        const int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        // Only the one event kind is watched, so the first readable event marks that step.
        ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(folder()).constData(), killOn), 0);

        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child runs the rewrite; the parent kills it as soon as the watched step occurs.
            store.dropLeading(sentPart);
            _exit(0);
        }
        // The first event of that kind, within 30 s.
        pollfd ready{watch, POLLIN, 0};
        const bool seen = poll(&ready, 1, 30'000) == 1;
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        close(watch);
        EXPECT_TRUE(seen);

        const QByteArray now = fileBytes(storeFile());
        // Whenever the kill lands, the store is either the untouched old one or old without the
        // first record.
        EXPECT_TRUE(now == old || now == rest)
            << "store of " << now.size() << " bytes is neither the old nor the new one";
        // Clears any temporary file the killed child left, so the next kill point starts from the
        // same state.
        QFile::remove(folder() + QStringLiteral("/ErrorReport.tmp"));
    }
}

TEST(ReportStoreReader, CountsLinesAndReadsRecordsByMarker)
{
    const StoredRecord a{{"A1", "M1", "C1", "P1", "D1"}, "2026-01-02 03:04"};
    const StoredRecord b{{"A2", "M2", "C2", "P2", QStringLiteral("ç")}, "2026-01-02 03:05"};
    const QByteArray ab =
        "\r\n--- Error Report ---\r\nA1\r\nM1\r\nC1\r\nP1\r\nD1\r\n2026-01-02 03:04\r\n"
        "\r\n--- Error Report ---\r\nA2\r\nM2\r\nC2\r\nP2\r\n\xe7\r\n2026-01-02 03:05\r\n";
    // A record starts at its marker line, with or without an empty line before it, and takes the
    // next six lines. Fewer than six at the end leave it out. The marker must match case exactly.
    // LF alone also ends a line, and a final line without a line end still counts as a line.
    const struct
    {
        const char* name;
        QByteArray store;
        qsizetype lines;
        QList<StoredRecord> records;
    } rows[] = {
        {"Empty", "", 0, {}},
        {"TwoRecords", ab, 16, {a, b}},
        {"LinesBeforeTheFirstMarkerAreSkipped", "junk\r\nmore\r\n" + ab, 18, {a, b}},
        {"SevenLinesIsNoWholeRecord",
         "--- Error Report ---\r\nA1\r\nM1\r\nC1\r\nP1\r\nD1\r\n2026-01-02 03:04\r\n",
         7,
         {a}},
        {"CutShortRecordIsLeftOut", ab + "\r\n--- Error Report ---\r\nA3\r\nM3\r\n", 20, {a, b}},
        {"MarkerIsCaseSensitive",
         QByteArray(ab).replace("--- Error Report ---\r\nA2", "--- error report ---\r\nA2"),
         16,
         {a}},
        {"LastLineWithoutLineEnd", "one\r\ntwo", 2, {}},
        {"BareLineFeeds", "\n--- Error Report ---\nA1\nM1\nC1\nP1\nD1\n2026-01-02 03:04\n", 8, {a}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ReportStoreReader::countLines(row.store), row.lines);
        EXPECT_EQ(ReportStoreReader::readRecords(row.store), row.records);
    }
}

} // namespace
