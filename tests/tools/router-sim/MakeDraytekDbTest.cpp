/*
 * Runs the built make-draytek-db as a child process and checks both what it writes and what it
 * refuses. The password comes either on standard input or from a variable named by --password-env;
 * the written Draytek.db is read back with DraytekDb, and its second line is deciphered by
 * modEncriptSerial with this machine's MachineSerial and a recording report service. SetUp skips
 * every test when HALVORN_BIN_DIR is missing, and all runs in one test share the fixture's
 * temporary folder.
 */
#include "settings/DraytekDb.h"
#include "settings/MachineSerial.h"
#include "settings/modEncriptSerial.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gmock/gmock.h>

namespace {

// make-draytek-db as the demo and the end-to-end tests run it.
class MakeDraytekDb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString bin = qEnvironmentVariable("HALVORN_BIN_DIR");
        if (bin.isEmpty())
            GTEST_SKIP() << "HALVORN_BIN_DIR is not set";
        m_program = bin + QStringLiteral("/make-draytek-db");
        ASSERT_TRUE(m_dir.isValid());
    }

    struct Run
    {
        int exitCode = -1;
        QString errors;
    };
    Run run(const QStringList& args, const QByteArray& stdinBytes,
            const QStringList& env = {}) const
    {
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // Each "NAME=value" entry splits at its first '=', so a value may itself contain '=';
        // later entries override the inherited environment.
        for (const QString& kv : env)
            e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        p.setProcessEnvironment(e);
        p.start(m_program, args);
        p.write(stdinBytes);
        p.closeWriteChannel();
        // A run that does not end within 30 s returns the default Run, whose exit code -1 fails
        // any check for 0.
        if (!p.waitForFinished(30000))
            return {};
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
    }
    QString dbPath() const { return m_dir.filePath(QStringLiteral("Draytek.db")); }
    QStringList folderAndHost() const { return {"--folder", m_dir.path(), "--host", "10.0.0.138"}; }

    QString m_program;
    QTemporaryDir m_dir;
};

TEST_F(MakeDraytekDb, WritesWhatVorlanReadsBack)
{
    const struct
    {
        const char* name;
        QStringList extraArgs;
        QByteArray stdinBytes;
        QStringList env;
    } cases[] = {
        {"password on standard input", {"--hour", "24"}, "S\xC2\xA3nha-1\r\nignored\n", {}},
        {"password in the environment",
         {"--hour", "24", "--password-env", "DB_PW"},
         "not this",
         {QStringLiteral("DB_PW=S\u00a3nha-1")}},
    };
    for (const auto& c : cases) {
        // Removing the file first makes each case check the file it wrote itself.
        QFile::remove(dbPath());
        const Run r = run(folderAndHost() + c.extraArgs, c.stdinBytes, c.env);
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.errors.toStdString();

        QFile f(dbPath());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << c.name;
        const QByteArray bytes = f.readAll();
        // Three CRLF-ended lines: host, ciphered password, hour.
        EXPECT_EQ(bytes.count("\r\n"), 3) << c.name;
        EXPECT_TRUE(bytes.startsWith("10.0.0.138\r\n")) << c.name;
        EXPECT_TRUE(bytes.endsWith("\r\n24\r\n")) << c.name;

        // Deciphered on this machine, line 2 is the password again (one byte per character;
        // "£" is 0xA3 in Windows-1252, low enough for any key code).
        const QStringList lines = halvorn::DraytekDb(dbPath()).readLines();
        ASSERT_EQ(lines.size(), 3) << c.name;
        halvorn::MachineSerial serial;
        halvorn::test::RecordingReportService reports;
        halvorn::modEncriptSerial cipher(serial, reports);
        // "S£nha-1" has 7 characters, and the ciphered line has one character for each.
        EXPECT_EQ(lines[1].size(), 7) << c.name;
        EXPECT_EQ(cipher.DencriptSerial(lines[1]), QStringLiteral("S\u00a3nha-1")) << c.name;
        // A clean decipher records no report.
        EXPECT_TRUE(reports.reports.isEmpty()) << c.name;
    }
}

TEST_F(MakeDraytekDb, RefusesAndLeavesNoFile)
{
    const struct
    {
        const char* name;
        QStringList args;
        QByteArray stdinBytes;
        const char* message;
    } cases[] = {
        {"empty password", {}, "\n", "password is empty"},
        {"variable not set", {"--password-env", "NO_SUCH_VARIABLE_HERE"}, "pw", "not set"},
        // Code 255 plus any key code is over 255: the cipher cannot hold it.
        {"unstorable character", {}, "ab\xC3\xBF\n", "character 3 cannot be stored"},
    };
    // Each refusal must exit non-zero, give its reason on standard error and leave no file behind.
    for (const auto& c : cases) {
        const Run r = run(folderAndHost() + c.args, c.stdinBytes);
        EXPECT_NE(r.exitCode, 0) << c.name;
        EXPECT_THAT(r.errors.toStdString(), ::testing::HasSubstr(c.message)) << c.name;
        EXPECT_FALSE(QFile::exists(dbPath())) << c.name;
    }
    // Without --host the tool also refuses and writes nothing.
    const Run noHost = run({"--folder", m_dir.path()}, "pw\n");
    EXPECT_NE(noHost.exitCode, 0);
    EXPECT_FALSE(QFile::exists(dbPath()));
}

} // namespace
