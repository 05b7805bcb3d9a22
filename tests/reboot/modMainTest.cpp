// Start-up of the reboot client: what Draytek.db makes it do.
#include "reboot/modMain.h"
#include "settings/DraytekDb.h"
#include "settings/MachineSerial.h"
#include "settings/modEncriptSerial.h"
#include "support/FakeSocket.h"
#include "support/FakeTime.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"

#include "platform/TextCodec.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvorn {
namespace {

using namespace test;

// The same volume serial feeds passwordLine and the fixture's FixedVolumeSerial, so the password
// line written into a settings file is enciphered for the machine the program under test deciphers
// on; changing it in one place only would make every password fail to decipher.
constexpr qint32 Serial = 20261209;
// The clear password; settings files only ever hold it enciphered, and the first test checks that
// no log line contains it.
const QString Password = QStringLiteral("s3cret");

// Expected five texts of a report from the Vorlan client's Main procedure, with the given
// description as the last text.
ReportTexts vorlanReport(const QString& description)
{
    return {QStringLiteral("Halvorn Software"), QStringLiteral("Vorlan"), QStringLiteral("Main"),
            QStringLiteral("Main"), description};
}

// The password line as the editor writes it on this (fake) machine.
QByteArray passwordLine()
{
    // Enciphering uses its own volume, cipher and report recorder, so any report it makes never
    // lands in a test's recorder; toAnsi turns the result into the bytes written to the file.
    FixedVolumeSerial volume(Serial);
    RecordingReportService reports;
    modEncriptSerial cipher(volume, reports);
    return toAnsi(cipher.EncriptSerial(Password));
}

class modMainTest : public ::testing::Test
{
protected:
    // The program is already built on this folder by the member initializers, so a folder that
    // could not be made stops the test before Main runs.
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }
    // Main reads Draytek.db directly inside the folder path given to modMain.
    QString settingsPath() const { return folder.filePath(QStringLiteral("Draytek.db")); }
    void writeSettings(QByteArray bytes)
    {
        // Every <PW> marker becomes the enciphered password line, so cases give the file's layout
        // as literal text.
        bytes.replace("<PW>", passwordLine());
        QFile f(settingsPath());
        // An ASSERT in a helper returns only from the helper: a failed open marks the test failed
        // and skips the write.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QTemporaryDir folder;
    FakeTime time;
    FakeSocket socket;
    // Both timers come from the fake clock, so advancing time is what fires them; they must be
    // declared after time and socket, which they are made from.
    FakeTimer* quiet = time.createTimer(&socket);
    FakeTimer* overall = time.createTimer(&socket);
    ScriptedEventPump pump;
    RecordingReportService reports;
    RecordingLog log;
    FixedVolumeSerial volume{Serial};
    modEncriptSerial cipher{volume, reports};
    // Built last because members are initialized in declaration order and it is handed the cipher
    // and every fake above, in the order socket, quiet timer, overall timer, pump, reports, log.
    modMain program{folder.path(), cipher, {socket, *quiet, *overall, pump, reports, log}};
};

TEST_F(modMainTest, SettingsDecideWhetherToConnect)
{
    const struct
    {
        const char* name;
        std::optional<QByteArray> file; // nullopt: no file; <PW> stands for line 2
        std::optional<QString> host;    // nullopt: ends quietly without a window
        // Empty when no report is expected; otherwise the procedure of the single report the
        // cipher must make.
        QString cipherProcedureReported;
    } cases[] = {
        {"no settings file", std::nullopt, std::nullopt, {}},
        {"empty file", "", std::nullopt, {}},
        {"address only", "router.invalid\r\n", std::nullopt, {}},
        {"empty address", "\r\n<PW>\r\n6\r\n", std::nullopt, {}},
        {"empty password line", "router.invalid\r\n\r\n6\r\n", std::nullopt, {}},
        {"password that cannot be deciphered", "router.invalid\r\n \r\n6\r\n", std::nullopt,
         QStringLiteral("DencriptSerial")},
        {"three lines", "router.invalid\r\n<PW>\r\n6\r\n", QStringLiteral("router.invalid"), {}},
        {"two lines", "router.invalid\r\n<PW>\r\n", QStringLiteral("router.invalid"), {}},
        {"password line unterminated",
         "router.invalid\r\n<PW>",
         QStringLiteral("router.invalid"),
         {}},
        {"extra lines",
         "router.invalid\r\n<PW>\r\nsix\r\nmore\r\neven more\r\n",
         QStringLiteral("router.invalid"),
         {}},
        {"address handed over untrimmed",
         " Router.Invalid \r\n<PW>\r\n",
         QStringLiteral(" Router.Invalid "),
         {}},
    };
    // Each case builds its own socket, timers, recorder, cipher and program, so connect counts and
    // reports never carry over; only pump and log are shared, which is why the log is checked once
    // after the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases without a file need the previous case's file gone; writeSettings alone would leave
        // it in place.
        QFile::remove(settingsPath());
        if (c.file)
            writeSettings(*c.file);
        FakeSocket s;
        FakeTimer* q = time.createTimer(&s);
        FakeTimer* o = time.createTimer(&s);
        RecordingReportService r;
        FixedVolumeSerial v(Serial);
        modEncriptSerial k(v, r);
        modMain m(folder.path(), k, {s, *q, *o, pump, r, log});

        // Main returns the loaded window when it goes on to connect and nullptr when it ends at
        // once.
        frmSend* form = m.Main();

        if (c.host) {
            ASSERT_NE(form, nullptr);
            EXPECT_TRUE(form->isLoaded());
            // The overall time-out is 60000 ms; the port is handed over as the text "23".
            EXPECT_EQ(o->interval(), 60000);
            EXPECT_EQ(s.connectCalls, 1);
            EXPECT_EQ(s.host_, *c.host);
            EXPECT_EQ(s.port_, QStringLiteral("23"));
            EXPECT_EQ(m.RouterIP(), *c.host);
        } else {
            EXPECT_EQ(form, nullptr);
            EXPECT_EQ(s.connectCalls, 0);
            EXPECT_FALSE(o->isActive());
        }
        // Only the line holding a single space reaches the cipher and fails there with one
        // DencriptSerial report; an empty password line or address ends without any report.
        if (c.cipherProcedureReported.isEmpty()) {
            EXPECT_TRUE(r.reports.isEmpty());
        } else {
            ASSERT_EQ(r.reports.size(), 1);
            EXPECT_EQ(r.reports[0].procedure, c.cipherProcedureReported);
        }
    }
    // Across every case, including the one that fails to decipher, the clear password never
    // reaches the shared log.
    for (const QString& line : log.lines)
        EXPECT_FALSE(line.contains(Password)) << line.toStdString();
}

TEST_F(modMainTest, LoadedWindowOffersTheDecipheredPassword)
{
    writeSettings("router.invalid\r\n<PW>\r\n6\r\n");
    frmSend* form = program.Main();
    ASSERT_NE(form, nullptr);
    socket.acceptConnection();
    socket.deliver("Password: ");
    time.advance(5000);
    // The deciphered password goes out followed by CR LF once the router's prompt has arrived.
    EXPECT_EQ(socket.sentBytes(), QByteArray("s3cret\r\n"));
    EXPECT_TRUE(log.contains(QStringLiteral("connecting to router.invalid port 23")));
}

TEST_F(modMainTest, ConnectionRequestFailureIsReportedInTheLongForm)
{
    writeSettings("router.invalid\r\n<PW>\r\n6\r\n");
    // Connecting fails with this number and text, which must come back as one report in the long
    // "Error Number = … | Description = …" form.
    socket.failConnect = Failure(40020, QStringLiteral("Invalid argument"));
    bool unloaded = false;

    frmSend* form = program.Main();

    ASSERT_NE(form, nullptr); // loaded before the request: the time-out ends the program
    // Connecting after Main returns is enough: the unload can only happen when fake time is
    // advanced.
    QObject::connect(form, &frmSend::unloaded, [&] { unloaded = true; });
    ASSERT_EQ(reports.reports.size(), 1);
    EXPECT_EQ(reports.reports[0], vorlanReport(QStringLiteral(
                                      "Error Number = 40020 | Description = Invalid argument")));
    // The window stays loaded at 59999 ms and is unloaded by the 60000 ms time-out, with no second
    // report.
    time.advance(59999);
    EXPECT_FALSE(unloaded);
    time.advance(1);
    EXPECT_TRUE(unloaded);
    EXPECT_EQ(reports.reports.size(), 1);
}

TEST_F(modMainTest, BlankFailureDescriptionIsNotReported)
{
    writeSettings("router.invalid\r\n<PW>\r\n");
    // Three spaces trim to an empty description, which the convention does not report; the window
    // is still loaded.
    socket.failConnect = Failure(40006, QStringLiteral("   "));
    EXPECT_NE(program.Main(), nullptr);
    EXPECT_TRUE(reports.reports.isEmpty());
}

TEST_F(modMainTest, UnreadableSettingsFileIsReported)
{
    // A first line longer than any settings file holds: the file is not read.
    writeSettings(QByteArray(DraytekDb::MaxLineBytes + 1, 'x') + "\r\n<PW>\r\n");
    EXPECT_EQ(program.Main(), nullptr);
    EXPECT_EQ(socket.connectCalls, 0);
    ASSERT_EQ(reports.reports.size(), 1);
    // Only the start of the description is fixed; error number 6 and the procedure Main show the
    // failure is reported by Main, not by the cipher.
    EXPECT_THAT(reports.reports[0].description.toStdString(),
                ::testing::StartsWith("Error Number = 6 | Description = Cannot read "));
    EXPECT_EQ(reports.reports[0].procedure, QStringLiteral("Main"));
}

// The real program looks for Draytek.db beside its executable, not in the current folder,
// and ends at once when there is none, with the status of a router not restarted. Its log
// lines reach standard error as HALVORN_LOG_STDERR says; unset, only on a terminal (here
// standard error is a pipe).
TEST(VorlanProgram, ReadsSettingsBesideItsExecutable)
{
    // The build path of the real client comes from the VORLAN_EXECUTABLE macro; copying it into a
    // fresh install folder makes the folder beside it hold no settings file.
    const QString built = QStringLiteral(VORLAN_EXECUTABLE);
    ASSERT_TRUE(QFile::exists(built)) << built.toStdString();
    QTemporaryDir install;
    QTemporaryDir elsewhere;
    ASSERT_TRUE(install.isValid() && elsewhere.isValid());
    const QString program = install.filePath(QStringLiteral("Vorlan"));
    ASSERT_TRUE(QFile::copy(built, program));
    {
        // A settings file in the current folder must be ignored.
        QFile f(elsewhere.filePath(QStringLiteral("Draytek.db")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // These lines would make the program connect if it read them; the check for "connecting"
        // below catches that.
        f.write("no-such-router.invalid\r\nxyz\r\n6\r\n");
    }
    // chopped(6) removes "Vorlan" from the end of the copied program's path, so for an install
    // folder /t/a the expected text is "no settings file /t/a/Draytek.db".
    const std::string noSettings =
        ("no settings file " + program.chopped(6) + "Draytek.db").toStdString();

    const struct
    {
        const char* logStderr; // nullptr: unset
        bool copied;
    } cases[] = {{"1", true}, {"0", false}, {nullptr, false}, {"", false}};
    for (const auto& c : cases) {
        const std::string name = c.logStderr ? c.logStderr : "unset";
        QProcess vorlan;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removed first so a value inherited from the test run cannot leak into the unset and
        // empty cases.
        env.remove(QStringLiteral("HALVORN_LOG_STDERR"));
        if (c.logStderr)
            env.insert(QStringLiteral("HALVORN_LOG_STDERR"), QString::fromLatin1(c.logStderr));
        // The child gets no session bus address from the environment that runs the tests.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        vorlan.setProcessEnvironment(env);
        vorlan.setWorkingDirectory(elsewhere.path());
        vorlan.start(program, {});
        ASSERT_TRUE(vorlan.waitForFinished(60000)) << name;
        EXPECT_EQ(vorlan.exitStatus(), QProcess::NormalExit) << name;
        // Every case ends normally with status 1.
        EXPECT_EQ(vorlan.exitCode(), 1) << name;
        const std::string err = vorlan.readAllStandardError().toStdString();
        if (c.copied) {
            EXPECT_THAT(err, ::testing::HasSubstr(noSettings)) << name;
        } else {
            EXPECT_EQ(err, "") << name;
        }
        EXPECT_THAT(err, ::testing::Not(::testing::HasSubstr("connecting"))) << name;
    }
}

// A folder named Draytek.db is no settings file: the program ends as without one.
TEST_F(modMainTest, AFolderNamedLikeTheSettingsIsNoSettings)
{
    // A directory at the settings path exists but is not a file: the program logs "no settings
    // file" and makes no report.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("Draytek.db")));
    EXPECT_EQ(program.Main(), nullptr);
    EXPECT_EQ(socket.connectCalls, 0);
    EXPECT_TRUE(reports.reports.isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("no settings file")));
}

// Something other than a settings file in its place: a FIFO nobody writes to, endless
// devices behind a link. The program ends at once, quietly, with one line saying why.
TEST(VorlanProgram, EndsAtOnceWhenTheSettingsAreNoRegularFile)
{
    const QString built = QStringLiteral(VORLAN_EXECUTABLE);
    const struct
    {
        const char* name;
        std::function<bool(const QByteArray&)> make;
    } cases[] = {
        {"FIFO", [](const QByteArray& path) { return ::mkfifo(path.constData(), 0600) == 0; }},
        {"link to /dev/urandom",
         [](const QByteArray& path) { return ::symlink("/dev/urandom", path.constData()) == 0; }},
        {"link to /dev/zero",
         [](const QByteArray& path) { return ::symlink("/dev/zero", path.constData()) == 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own install folder, since the settings path is taken by the FIFO or
        // link made there.
        QTemporaryDir install;
        ASSERT_TRUE(install.isValid());
        const QString program = install.filePath(QStringLiteral("Vorlan"));
        ASSERT_TRUE(QFile::copy(built, program));
        // encodeName gives the path in the local 8-bit encoding the POSIX calls expect.
        ASSERT_TRUE(c.make(QFile::encodeName(install.filePath(QStringLiteral("Draytek.db")))));

        QProcess vorlan;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HALVORN_LOG_STDERR"), QStringLiteral("1"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        // The runtime folder points at the install folder, which holds no bus socket.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), install.path()); // no bus to reach
        vorlan.setProcessEnvironment(env);
        vorlan.start(program, {});
        // Today's bound is far below the run's 60 s; a blocked open or an endless read
        // never gets here.
        const bool ended = vorlan.waitForFinished(20000);
        // A process that did not end is killed and reaped before the assertion fails, so no child
        // outlives its case.
        if (!ended) {
            vorlan.kill();
            vorlan.waitForFinished(5000);
        }
        ASSERT_TRUE(ended);
        EXPECT_EQ(vorlan.exitStatus(), QProcess::NormalExit);
        // Only log lines naming Draytek.db count: exactly one, saying it is not a regular file and
        // not mentioning a report.
        const QStringList lines = QString::fromUtf8(vorlan.readAllStandardError())
                                      .split(u'\n', Qt::SkipEmptyParts)
                                      .filter(QStringLiteral("Draytek.db"));
        ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
        EXPECT_THAT(lines[0].toStdString(), ::testing::HasSubstr("not a regular file"));
        EXPECT_THAT(lines[0].toStdString(), ::testing::Not(::testing::HasSubstr("report")));
    }
}

// The client runs from cron without a display: it must not need any GUI library.
TEST(VorlanProgram, LinksNoGuiLibrary)
{
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"),
                  {QStringLiteral("-d"), QStringLiteral(VORLAN_EXECUTABLE)});
    // waitForStarted fails when readelf cannot be run, and the test is then skipped instead of
    // failed.
    if (!readelf.waitForStarted())
        GTEST_SKIP() << "readelf is not installed";
    ASSERT_TRUE(readelf.waitForFinished(60000));
    const QString needed = QString::fromUtf8(readelf.readAllStandardOutput());
    // Asserting that libQt6Core is listed keeps empty or failed readelf output from passing the
    // two checks below.
    ASSERT_THAT(needed.toStdString(), ::testing::HasSubstr("libQt6Core"));
    EXPECT_THAT(needed.toStdString(), ::testing::Not(::testing::HasSubstr("libQt6Gui")));
    EXPECT_THAT(needed.toStdString(), ::testing::Not(::testing::HasSubstr("libQt6Widgets")));
}

} // namespace
} // namespace halvorn
