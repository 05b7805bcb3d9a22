// The settings file: the bytes written, how lines are read back, and that a save never
// leaves a damaged or readable-by-others file behind.
#include "settings/DraytekDb.h"
#include "settings/MachineSerial.h"
#include "settings/modEncriptSerial.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"

#include "platform/Failure.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <gmock/gmock.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvorn {
namespace {

QByteArray contentOf(const QString& path)
{
    QFile f(path);
    // Returns a marker instead of empty bytes when the file cannot be opened, so a missing file
    // never equals an expected empty content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void put(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // Truncate lets shorter content fully replace a longer earlier case. An ASSERT failure here
    // ends only this helper, not the calling test.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

class DraytekDbTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QStringList entries() const
    {
        // Hidden files are included so a dot-named temporary left by a save would show up.
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    QTemporaryDir dir;
    // Declared after dir so it is built from an already created folder; swapping the two members
    // would build db before dir exists.
    DraytekDb db = DraytekDb::inFolder(dir.path());
};

TEST_F(DraytekDbTest, SavedFileIsThreeCrLfLinesInWindows1252)
{
    FixedVolumeSerial volume(-1);
    test::RecordingReportService reports;
    modEncriptSerial cipher(volume, reports);
    // € and £ are in Windows-1252, so each enciphered character still takes one byte.
    const QString password = QStringLiteral("pa€s£wd!");
    const QString enciphered = cipher.EncriptSerial(password);
    ASSERT_EQ(enciphered.size(), password.size());

    db.write(QStringLiteral("roteador-ção.invalid"), enciphered, QStringLiteral("6"));

    EXPECT_EQ(db.path(), dir.filePath(QStringLiteral("Draytek.db")));
    const QByteArray bytes = contentOf(db.path());
    const QList<QByteArray> lines = bytes.split('\n');
    // Splitting on LF after the last CR LF leaves an empty fourth piece, so four pieces mean
    // exactly three terminated lines.
    ASSERT_EQ(lines.size(), 4); // three terminated lines and nothing after the last
    // ç and ã are written as the Windows-1252 bytes E7 and E3.
    EXPECT_EQ(lines[0], QByteArray("roteador-\xe7\xe3o.invalid\r"));
    EXPECT_EQ(lines[1].size(), password.size() + 1); // one byte per character, then CR
    EXPECT_EQ(lines[2], QByteArray("6\r"));
    EXPECT_EQ(lines[3], QByteArray());

    // Read back as both readers do: the same address, password and hour.
    const QStringList read = db.readLines();
    ASSERT_EQ(read.size(), 3);
    EXPECT_EQ(read[0], QStringLiteral("roteador-ção.invalid"));
    EXPECT_EQ(cipher.DencriptSerial(read[1]), password);
    EXPECT_EQ(read[2], QStringLiteral("6"));
    EXPECT_TRUE(reports.reports.isEmpty());
}

TEST_F(DraytekDbTest, EmptyPasswordAndHourStillGiveThreeLines)
{
    db.write(QStringLiteral("router.invalid"), QString(), QString());
    EXPECT_EQ(contentOf(db.path()), QByteArray("router.invalid\r\n\r\n\r\n"));
}

TEST_F(DraytekDbTest, ReadsLinesOfShortLongAndOddFiles)
{
    const QByteArray longLine(DraytekDb::ReadChunkBytes + 100, 'x');
    // A CR LF split by the read chunk: CR is the last byte of the first chunk.
    const QByteArray straddling = QByteArray(DraytekDb::ReadChunkBytes - 1, 'y') + "\r\nz\r\n";
    // A line ends at LF, and one CR before it is dropped. A CR elsewhere stays, blanks are kept,
    // and an unterminated last line still counts. Only lines up to the limit are kept, and bytes
    // undefined in the code page return as the same-numbered code points.
    const struct
    {
        const char* name;
        QByteArray bytes;
        QStringList lines;
    } cases[] = {
        {"three lines", "router.invalid\r\n\xa4\x63\r\n6\r\n", {"router.invalid", "¤c", "6"}},
        {"empty file", "", {}},
        {"one line", "router.invalid\r\n", {"router.invalid"}},
        {"two lines", "a\r\nb\r\n", {"a", "b"}},
        {"more lines than kept", "a\r\nb\r\nc\r\nd\r\ne\r\n", {"a", "b", "c"}},
        {"last line unterminated", "a\r\nb\r\n7", {"a", "b", "7"}},
        {"empty first line", "\r\npw\r\n", {"", "pw"}},
        {"empty lines", "\r\n\r\n", {"", ""}},
        {"line feeds only", "a\nb\nc\n", {"a", "b", "c"}},
        {"lone carriage return stays in the value", "a\rb\r\nc\r\n", {"a\rb", "c"}},
        {"blanks kept untrimmed", " a \r\n", {" a "}},
        {"undefined code-page bytes survive", "\x81\x8d\r\n", {QString(QChar(0x81)) + QChar(0x8D)}},
        {"line longer than a read chunk",
         longLine + "\r\nb\r\n",
         {QString::fromLatin1(longLine), "b"}},
        {"terminator split across read chunks",
         straddling,
         {QString(DraytekDb::ReadChunkBytes - 1, u'y'), "z"}},
    };
    for (const auto& c : cases) {
        put(db.path(), c.bytes);
        EXPECT_EQ(db.readLines(), c.lines) << c.name;
    }
    put(db.path(), "a\r\nb\r\nc\r\n");
    // Three lines are kept by default; the argument lowers that limit.
    EXPECT_EQ(db.readLines(2), (QStringList{"a", "b"}));
}

TEST_F(DraytekDbTest, OverlongKeptLineRaisesFailure)
{
    const QByteArray longest(DraytekDb::MaxLineBytes, 'x');
    put(db.path(), "a\r\n" + longest + "\r\n");
    // A kept line of exactly MaxLineBytes is accepted. One byte more raises Overflow whether or
    // not the line is terminated, and the description names the line by its 1-based number.
    EXPECT_EQ(db.readLines().at(1).size(), DraytekDb::MaxLineBytes);
    // Past the lines kept, length does not matter: they are not held.
    put(db.path(), "a\r\nb\r\nc\r\n" + longest + "yy\r\n");
    EXPECT_EQ(db.readLines().size(), 3);
    for (const QByteArray& tail : {QByteArray("y\r\n"), QByteArray("y")}) {
        put(db.path(), "a\r\n" + longest + tail);
        try {
            db.readLines();
            ADD_FAILURE() << "no failure raised";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.number, ErrorNumber::Overflow);
            EXPECT_THAT(failure.description.toStdString(), ::testing::HasSubstr("line 2"));
        }
    }
}

TEST_F(DraytekDbTest, UnreadableFileRaisesFailure)
{
    EXPECT_FALSE(db.exists());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Draytek.db")));
    // Neither a missing file nor a folder counts as existing.
    EXPECT_FALSE(db.exists()); // a folder of that name is no settings file, and reads fail
    try {
        db.readLines();
        FAIL() << "no failure raised";
    } catch (const Failure& failure) {
        // Any nonzero error number, with the file's name in the description.
        EXPECT_NE(failure.number, 0);
        EXPECT_THAT(failure.description.toStdString(), ::testing::HasSubstr("Draytek.db"));
    }
}

TEST_F(DraytekDbTest, SaveReplacesWholeFileWithModeOwnerOnly)
{
    put(db.path(), "old-router.invalid\r\nold-password-line\r\n12\r\nextra\r\n");
    // Starting from a file others can read shows that the save sets the mode rather than keeping
    // the old one.
    ASSERT_EQ(::chmod(QFile::encodeName(db.path()).constData(), 0644), 0);
    // With umask 0 nothing is masked off, so an exact 0600 afterwards must come from the save
    // itself.
    const mode_t previous = ::umask(0);

    db.write(QStringLiteral("r.invalid"), QStringLiteral("x"), QStringLiteral("3"));
    ::umask(previous);

    // Even the fourth old line is gone: the whole file is rewritten.
    EXPECT_EQ(contentOf(db.path()), QByteArray("r.invalid\r\nx\r\n3\r\n"));
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(db.path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // No temporary file is left beside it.
    EXPECT_EQ(entries(), QStringList{QStringLiteral("Draytek.db")});
}

TEST_F(DraytekDbTest, FailedSavesLeaveTheOldFileIntact)
{
    const QByteArray old = "old-router.invalid\r\nold\r\n6\r\n";
    put(db.path(), old);
    const struct
    {
        const char* name;
        QString address;
    } cases[] = {
        {"line feed in a value", QStringLiteral("a\nb")},
        {"carriage return in a value", QStringLiteral("a\rb")},
    };
    for (const auto& c : cases) {
        // A CR or LF inside a value would change the line count, so write raises a Failure and
        // leaves the old bytes untouched.
        EXPECT_THROW(db.write(c.address, QStringLiteral("x"), QStringLiteral("6")), Failure)
            << c.name;
        EXPECT_EQ(contentOf(db.path()), old) << c.name;
    }

    // The disk fills up half-way through the write (the file size limit stands in for it).
    struct rlimit saved
    {
    };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // A 1024-byte limit is below the 4096-character address line, so the write fails part-way.
    small.rlim_cur = 1024;
    // Without ignoring SIGXFSZ, going past the limit would kill the test process instead of making
    // the write return an error.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool failed = false;
    QString description;
    try {
        db.write(QString(4096, u'r'), QStringLiteral("x"), QStringLiteral("6"));
    } catch (const Failure& failure) {
        failed = true;
        description = failure.description;
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    // Checked only after the limit and handler are restored, so a failing check cannot leave them
    // in place for later tests.
    EXPECT_TRUE(failed);
    EXPECT_THAT(description.toStdString(), ::testing::HasSubstr("Draytek.db"));
    // The failed save left the old content and no other entry in the folder.
    EXPECT_EQ(contentOf(db.path()), old);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("Draytek.db")});
}

TEST_F(DraytekDbTest, SaveIntoMissingFolderFails)
{
    const DraytekDb nowhere = DraytekDb::inFolder(dir.filePath(QStringLiteral("missing")));
    try {
        nowhere.write(QStringLiteral("r.invalid"), QStringLiteral("x"), QStringLiteral("6"));
        FAIL() << "no failure raised";
    } catch (const Failure& failure) {
        // Nothing creates the missing folder. The failure is PathNotFound and names it.
        EXPECT_EQ(failure.number, ErrorNumber::PathNotFound);
        EXPECT_THAT(failure.description.toStdString(), ::testing::HasSubstr("missing"));
    }
}

// A folder the user may not write to. Root writes anywhere, so the save runs in a child
// process that has given up root for the nobody account.
TEST_F(DraytekDbTest, SaveIntoReadOnlyFolderFailsCleanly)
{
    const QByteArray old = "old-router.invalid\r\nold\r\n6\r\n";
    put(db.path(), old);
    ASSERT_EQ(::chmod(QFile::encodeName(db.path()).constData(), 0644), 0);
    // The folder, not the file, is made read-only.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0555), 0);

    // Forked so that giving up root stays in the child, while the parent keeps its identity for
    // cleanup.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed before the user, since after setuid the process could no longer
        // change its group.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        try {
            db.write(QStringLiteral("r.invalid"), QStringLiteral("x"), QStringLiteral("6"));
        } catch (const Failure& failure) {
            const bool clear = failure.number == ErrorNumber::PermissionDenied &&
                               failure.description.contains(QStringLiteral("Draytek.db"));
            ::_exit(clear ? 0 : 2);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    // The folder is already writable again before any assertion can return, so QTemporaryDir can
    // delete it.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: saved anyway, 2: unclear failure, 3: no setuid";
    // A denied save must leave the old file and no extra entry.
    EXPECT_EQ(contentOf(db.path()), old);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("Draytek.db")});
}

} // namespace
} // namespace halvorn
