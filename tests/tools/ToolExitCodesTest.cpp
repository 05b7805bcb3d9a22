// The tools' one exit-code scheme (0 done, 1 runtime failure, 2 usage), --version and
// --help everywhere; make-draytek-db's hour check and its password typed on a terminal.
#include "settings/DraytekDb.h"
#include "support/QtPrinters.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using ::testing::HasSubstr;

// Path of a tool inside HALVORN_BIN_DIR; with the variable unset this yields "/" plus the name,
// which is why the test below stops first.
QString tool(const char* name)
{
    return qEnvironmentVariable("HALVORN_BIN_DIR") + QLatin1Char('/') + QLatin1String(name);
}

TEST(ToolExitCodes, OneSchemeAcrossTheTools)
{
    // Without the variable every tool path would point at the filesystem root, so the whole table
    // would fail for the wrong reason.
    ASSERT_FALSE(qEnvironmentVariable("HALVORN_BIN_DIR").isEmpty());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Holding a loopback port open here makes the "busy port" cases meet a port that is surely
    // taken, and they must then exit with 1, not 2.
    QTcpServer occupier;
    ASSERT_TRUE(occupier.listen(QHostAddress::LocalHost));
    const QString busyPort = QString::number(occupier.serverPort());
    const QString folder = dir.path();
    // "plain-file" is created as an ordinary file just below, so nothing can be made under
    // "plain-file/sub"; output and folder cases aimed there fail at run time with code 1.
    const QString blocked = dir.filePath(QStringLiteral("plain-file/sub"));
    {
        QFile f(dir.filePath(QStringLiteral("plain-file")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Shared arguments for make-draytek-db; every db case writes into the same temporary folder,
    // so only a case that succeeds leaves Draytek.db there.
    const QStringList db{"--folder", folder, "--host", "127.0.0.1"};
    // The hour cases show the accepted range: 25, 0, "abc" and the zero-padded "06" are usage
    // errors (2), while 24 is written (0).
    const struct
    {
        const char* name;
        const char* program;
        QStringList arguments;
        QByteArray input; // standard input
        int exitCode;
        const char* outputHas; // on standard output, or nullptr
        const char* errorHas;  // on standard error, or nullptr
    } cases[] = {
        {"sim version", "router-sim", {"--version"}, {}, 0, "router-sim 1.", nullptr},
        {"sim help names the scheme",
         "router-sim",
         {"--help"},
         {},
         0,
         "2  bad command line",
         nullptr},
        {"sim unknown option", "router-sim", {"--frobnicate"}, {}, 2, nullptr, "Try --help."},
        {"sim stray argument", "router-sim", {"now"}, {}, 2, nullptr, "unexpected argument"},
        {"sim busy port", "router-sim", {"--port", busyPort}, {}, 1, nullptr, "cannot listen"},
        {"sink version", "report-sink", {"--version"}, {}, 0, "report-sink 1.", nullptr},
        {"sink help shows defaults", "report-sink", {"--help"}, {}, 0, "2003", nullptr},
        {"sink unknown option", "report-sink", {"--frobnicate"}, {}, 2, nullptr, "frobnicate"},
        {"sink bad port", "report-sink", {"--port", "70000"}, {}, 2, nullptr, "--port"},
        {"sink busy port", "report-sink", {"--port", busyPort}, {}, 1, nullptr, "cannot listen"},
        {"sink unwritable output",
         "report-sink",
         {"--port", "0", "--output", blocked},
         {},
         1,
         nullptr,
         "cannot open"},
        {"db version", "make-draytek-db", {"--version"}, {}, 0, "make-draytek-db 1.", nullptr},
        {"db help shows the default hour",
         "make-draytek-db",
         {"--help"},
         {},
         0,
         "default 6",
         nullptr},
        {"db unknown option", "make-draytek-db", {"--frobnicate"}, {}, 2, nullptr, "frobnicate"},
        {"db no folder", "make-draytek-db", {"--host", "h"}, "pw\n", 2, nullptr, "--folder"},
        {"db hour 25", "make-draytek-db", db + QStringList{"--hour", "25"}, "pw\n", 2, nullptr,
         "--hour"},
        {"db hour 0", "make-draytek-db", db + QStringList{"--hour", "0"}, "pw\n", 2, nullptr,
         "--hour"},
        {"db hour abc", "make-draytek-db", db + QStringList{"--hour", "abc"}, "pw\n", 2, nullptr,
         "--hour"},
        {"db hour 06", "make-draytek-db", db + QStringList{"--hour", "06"}, "pw\n", 2, nullptr,
         "--hour"},
        {"db unset variable",
         "make-draytek-db",
         db + QStringList{"--password-env", "HALVORN_NO_SUCH_VARIABLE"},
         {},
         2,
         nullptr,
         "not set"},
        {"db empty password", "make-draytek-db", db, "\n", 1, nullptr, "empty"},
        {"db folder cannot hold the file",
         "make-draytek-db",
         {"--folder", blocked, "--host", "h"},
         "pw\n",
         1,
         nullptr,
         "Cannot write"},
        {"db hour 24 written", "make-draytek-db", db + QStringList{"--hour", "24"}, "pw\n", 0,
         nullptr, nullptr},
    };
    // Each case gets a fresh process with its own environment, input and exit code.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The variable is removed even if the runner's environment defines it, so "db unset
        // variable" always meets it unset.
        env.remove(QStringLiteral("HALVORN_NO_SUCH_VARIABLE"));
        p.setProcessEnvironment(env);
        p.start(tool(c.program), c.arguments);
        ASSERT_TRUE(p.waitForStarted(10000));
        // Writing the input and then closing the channel gives the tool end-of-input after the
        // password line; with no input at all it sees an empty stream at once.
        p.write(c.input);
        p.closeWriteChannel();
        // A hung tool is killed and reaped, the failure is recorded, and the remaining cases still
        // run.
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished(10000);
            ADD_FAILURE() << "did not end";
            continue;
        }
        const std::string out = p.readAllStandardOutput().toStdString();
        const std::string err = p.readAllStandardError().toStdString();
        // NormalExit rules out a crash; on a wrong code both streams are printed to show why.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.exitCode) << out << err;
        if (c.outputHas) {
            EXPECT_THAT(out, HasSubstr(c.outputHas));
        }
        if (c.errorHas) {
            EXPECT_THAT(err, HasSubstr(c.errorHas));
        }
    }
    // Only "db hour 24 written" succeeds in this folder; its file must end with the hour line, so
    // the failing cases before it cannot have written it.
    QFile written(dir.filePath(QStringLiteral("Draytek.db")));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().endsWith("\r\n24\r\n"));
}

// Reads what the terminal shows until `until` appears, within `limitMs`.
bool readUntil(int fd, QByteArray& shown, const QByteArray& until, int limitMs)
{
    // The loop counts 100 ms poll slices rather than measuring time, so `limitMs` 10000 allows 100
    // slices whether or not data arrived in them.
    for (int waited = 0; !shown.contains(until); waited += 100) {
        if (waited >= limitMs)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buffer[256];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // Once read gives nothing more, no further output can come, so the answer is whether
            // the text already arrived.
            if (n <= 0)
                return shown.contains(until);
            shown.append(buffer, n);
        }
    }
    return true;
}

// Reads what the terminal shows until the other side has closed it, within `limitMs`.
bool readUntilClosed(int fd, QByteArray& shown, int limitMs)
{
    // Same 100 ms slices; true as soon as read returns end or an error, false when the limit
    // passes with the terminal still open.
    for (int waited = 0; waited < limitMs; waited += 100) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buffer[256];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return true;
            shown.append(buffer, n);
        }
    }
    return false;
}

// Typed on a terminal, the password is asked for twice and never shown; two different
// answers write nothing.
TEST(MakeDraytekDbOnATerminal, AsksTwiceWithoutEcho)
{
    // Matching answers must write the file and exit 0; differing answers must exit 1 and leave no
    // file.
    const struct
    {
        const char* name;
        QByteArray first;
        QByteArray second;
        int exitCode;
    } cases[] = {
        {"the same twice", "Typed-Pass-9", "Typed-Pass-9", 0},
        {"two different", "Typed-Pass-9", "Other-Pass-8", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QByteArray program = tool("make-draytek-db").toLocal8Bit();
        const QByteArray folder = dir.path().toLocal8Bit();
        int terminal = -1;
        // forkpty gives the child a pseudo-terminal as its controlling terminal, so the tool takes
        // its typed-password path; `terminal` is the parent's side of it.
        const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        // In the child, exec replaces the process; _exit(127) on a failed exec keeps the child
        // from running the rest of the test.
        if (pid == 0) {
            ::execl(program.constData(), program.constData(), "--folder", folder.constData(),
                    "--host", "127.0.0.1", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        QByteArray shown;
        // `shown` keeps everything the terminal displayed across all reads, so the echo checks
        // below cover the whole session.
        EXPECT_TRUE(readUntil(terminal, shown, "password: ", 10000)) << shown.toStdString();
        // The answer plus a newline is written in one call; the byte count confirms it all went to
        // the terminal.
        EXPECT_EQ(::write(terminal, c.first + "\n", c.first.size() + 1), c.first.size() + 1);
        EXPECT_TRUE(readUntil(terminal, shown, "again: ", 10000)) << shown.toStdString();
        EXPECT_EQ(::write(terminal, c.second + "\n", c.second.size() + 1), c.second.size() + 1);
        // Whatever else it shows, until it ends and the terminal closes.
        if (!readUntilClosed(terminal, shown, 10000)) {
            // Killing the child keeps the waitpid below from blocking when the tool never ends.
            ADD_FAILURE() << "did not end";
            ::kill(pid, SIGKILL);
        }
        // waitpid reaps the child before its status is checked; the terminal is closed only
        // afterwards.
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(terminal);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << shown.toStdString();
        // With echo off, neither typed answer may appear anywhere in what the terminal showed,
        // prompts included.
        EXPECT_FALSE(shown.contains("Typed-Pass")) << shown.toStdString();
        EXPECT_FALSE(shown.contains("Other-Pass")) << shown.toStdString();
        // The file exists exactly when the tool exited with 0.
        EXPECT_EQ(QFile::exists(dir.filePath(QStringLiteral("Draytek.db"))), c.exitCode == 0);
    }
}

} // namespace
