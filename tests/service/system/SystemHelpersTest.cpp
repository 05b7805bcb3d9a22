/*
 * Tests three system helpers on the live machine: the special-folder lookup driven by an
 * environment variable, the login-name conversion with its 25-byte limit, and ending processes by
 * executable name. The process tests copy a sleeping program into a temporary folder under names
 * the test picks. The name match can therefore reach only processes the fixture started, and the
 * fixture kills those itself when each test ends.
 */
#include "service/system/UserName.h"
#include "service/system/modDirectorios.h"
#include "service/system/modProcessos.h"

#include "support/QtPrinters.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <pwd.h>
#include <unistd.h>

using namespace halvorn;

namespace {

TEST(ObterPastaEspecial, CommonApplicationData)
{
    // The value is padded on both sides. Id 35 returns it with the outer spaces trimmed and the
    // inner space kept.
    qputenv("HALVORN_COMMON_APPDATA", "  /tmp/common data  ");
    EXPECT_EQ(ObterPastaEspecial(35), QStringLiteral("/tmp/common data"));
    EXPECT_EQ(ObterPastaEspecial(36), QString()) << "an id the platform does not know";
    qunsetenv("HALVORN_COMMON_APPDATA");
    // With the variable gone, id 35 falls back to a path ending in /lib/halvorn.
    EXPECT_TRUE(ObterPastaEspecial(35).endsWith(QStringLiteral("/lib/halvorn")));
}

TEST(Get_UserName, TwentyFiveByteBuffer)
{
    const struct
    {
        const char* name;
        QByteArray login;
        QString expected;
    } rows[] = {
        {"Short", "maria", QStringLiteral("maria")},
        {"TwentyFourBytes", QByteArray(24, 'a'), QString(24, u'a')},
        {"TwentyFiveBytes", QByteArray(25, 'a'), QString()},
        {"Empty", "", QString()},
        {"AnsiLetter", "jo\xe3o", QStringLiteral("joão")},
    };
    // The rows show the limit: 24 bytes come back whole, while 25 bytes or an empty login give an
    // empty string. A single non-ASCII byte becomes one accented letter.
    for (const auto& row : rows)
        EXPECT_EQ(userNameFromLogin(row.login), row.expected) << row.name;

    // Get_UserName is checked against the effective user's passwd entry, decoded the same way.
    const passwd* me = getpwuid(geteuid());
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(Get_UserName(), QString::fromLocal8Bit(me->pw_name));
}

// Copies of a harmless program under names chosen by the test, so that the walk can only
// meet processes this test started.
class TerminarProcessoTest : public ::testing::Test
{
protected:
    // Returns a pointer owned by m_processes, which stays valid until the fixture is destroyed, or
    // null if the copy cannot be started. A file name that was already copied is reused, and the
    // argument 300 keeps each copy running well past the test.
    QProcess* start(const QString& fileName)
    {
        const QString path = m_dir.filePath(fileName);
        if (!QFile::exists(path))
            QFile::copy(QStringLiteral("/bin/sleep"), path);
        auto process = std::make_unique<QProcess>();
        process->start(path, {QStringLiteral("300")});
        if (!process->waitForStarted())
            return nullptr;
        m_processes.push_back(std::move(process));
        return m_processes.back().get();
    }
    // Kills and waits for every started copy, so none outlives the test or the temporary folder
    // that holds its file.
    void TearDown() override
    {
        for (auto& p : m_processes) {
            p->kill();
            p->waitForFinished();
        }
    }

    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

TEST_F(TerminarProcessoTest, EndsEveryProcessWhoseNameEndsWithTheGivenOne)
{
    QProcess* exact = start(QStringLiteral("HvTestVictimQz"));
    QProcess* longer = start(QStringLiteral("xxHvTestVictimQz"));
    // The target name is only a prefix of this one, so a suffix match must leave it running.
    QProcess* other = start(QStringLiteral("HvTestVictimQzNot"));
    ASSERT_TRUE(exact && longer && other);
    // processExecutableName reports the copy's file name, which is the name the match is made
    // against.
    EXPECT_EQ(processExecutableName(exact->processId()), QStringLiteral("HvTestVictimQz"));

    // An upper-case target is matched against mixed-case names. The call returns true here, where
    // two processes match, and false in the next test, where none do.
    EXPECT_TRUE(TerminarProcesso(QStringLiteral("HVTESTVICTIMQZ"))) << "case is ignored";

    for (QProcess* ended : {exact, longer}) {
        ASSERT_TRUE(ended->waitForFinished(10000));
        // A process ended by a signal is reported by QProcess as a crash exit, not a normal one.
        EXPECT_EQ(ended->exitStatus(), QProcess::CrashExit);
    }
    EXPECT_EQ(other->state(), QProcess::Running);
}

TEST_F(TerminarProcessoTest, NoMatchAndEmptyNameEndNothing)
{
    QProcess* bystander = start(QStringLiteral("HvTestBystanderQz"));
    ASSERT_TRUE(bystander);
    EXPECT_FALSE(TerminarProcesso(QStringLiteral("HvNoSuchProgramQz")));
    // An empty name matches nothing, even though every name ends with the empty string.
    EXPECT_FALSE(TerminarProcesso(QString()));
    EXPECT_EQ(bystander->state(), QProcess::Running);
}

} // namespace
