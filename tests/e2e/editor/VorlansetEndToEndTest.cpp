// Vorlanset's dialog, wired as the program wires it (this machine's key, the crontab
// adapter), saves the settings under the offscreen platform; then the daily task's command,
// taken from the crontab line it wrote, runs the real Vorlan against router-sim on
// 127.0.0.1:23. The test runs in a user and network namespace of its own (it starts itself
// again under `unshare -rn`), so port 23 is free and nothing but loopback exists. The
// crontab is a fake program over a file in a temporary folder.
#include "editor/CrontabScheduler.h"
#include "editor/modCode.h"
#include "settings/MachineSerial.h"
#include "settings/modEncriptSerial.h"
#include "support/NetworkNamespace.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"

#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <iostream>

using namespace halvorn;
using ::testing::HasSubstr;

namespace {

constexpr int VorlanLimitMs = 150000; // Vorlan ends by itself within 60 s
// Windows-1252 characters, a blank and signs: every one must reach the router as typed.
const QString RouterPassword = QStringLiteral("Ol@ R0uter§½~");

QString binDir()
{
    return qEnvironmentVariable("HALVORN_BIN_DIR");
}

// A crontab program over <dir>/crontab: "-l" prints it, "-" installs standard input.
QString writeFakeCrontab(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("crontab-fake"));
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return {};
    script.write("#!/bin/sh\nd='" + QFile::encodeName(dir.path()) +
                 "'\n"
                 "case \"$1\" in\n"
                 "-l) [ -f \"$d/crontab\" ] && exec cat \"$d/crontab\"; "
                 "echo \"no crontab for $(id -un)\" >&2; exit 1 ;;\n"
                 "-) cat > \"$d/crontab\" ;;\n"
                 "esac\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

TEST(VorlansetEndToEnd, SavedSettingsRestartTheSimulatedRouter)
{
    if (!halvorn::test::insideOwnNetworkNamespace()) {
        halvorn::test::runCurrentTestInOwnNetworkNamespace(VorlanLimitMs + 60000);
        return;
    }
    ASSERT_FALSE(binDir().isEmpty()) << "HALVORN_BIN_DIR is not set";
    ASSERT_TRUE(halvorn::test::bringLoopbackUp());

    // Vorlanset and Vorlan side by side: the folder holds Vorlan, and the dialog saves there.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString vorlanPath = dir.filePath(QStringLiteral("Vorlan"));
    ASSERT_TRUE(QFile::copy(binDir() + QStringLiteral("/Vorlan"), vorlanPath));
    const QString crontabProgram = writeFakeCrontab(dir);
    ASSERT_FALSE(crontabProgram.isEmpty());

    test::RecordingReportService reports;
    MachineSerial serial;
    modEncriptSerial cipher(serial, reports);
    CrontabScheduler scheduler(crontabProgram, vorlanPath);
    test::RecordingMessageBox messages;
    QPointer<frmMain> form = modCode::Main({dir.path(), cipher, scheduler, messages, reports});
    ASSERT_TRUE(form);
    QSignalSpy finished(form.data(), &QDialog::finished);
    form->FXIP->setText(QStringLiteral("127.0.0.1"));
    form->FXPassword->setText(RouterPassword);
    form->FXPassword_Confirm->setText(RouterPassword);
    form->Command2->click();
    if (finished.isEmpty()) {
        ASSERT_TRUE(finished.wait(30000)) << "the save did not end";
    }
    EXPECT_TRUE(messages.shown.isEmpty()) << messages.texts().join(u'\n').toStdString();
    EXPECT_TRUE(reports.reports.isEmpty());
    ASSERT_EQ(finished.at(0).at(0).toInt(), QDialog::Accepted);

    // The daily task: one tagged line whose command is what cron will run.
    QFile crontabFile(dir.filePath(QStringLiteral("crontab")));
    ASSERT_TRUE(crontabFile.open(QIODevice::ReadOnly));
    const QByteArray crontab = crontabFile.readAll();
    const QList<QByteArray> lines = crontab.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 1) << crontab.toStdString();
    const QList<QByteArray> fields = lines.first().split(' ');
    ASSERT_GE(fields.size(), 6);
    EXPECT_EQ(fields.mid(0, 5).join(' '), QByteArray("0 6 * * *"));
    const QByteArray command = lines.first().mid(fields.mid(0, 5).join(' ').size() + 1);

    QProcess sim;
    QProcessEnvironment simEnv = QProcessEnvironment::systemEnvironment();
    simEnv.insert(QStringLiteral("ROUTER_SIM_PASSWORD"), RouterPassword);
    sim.setProcessEnvironment(simEnv);
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(binDir() + QStringLiteral("/router-sim"),
              {"--listen", "127.0.0.1", "--port", "23", "--once", "--timeout-ms",
               QString::number(VorlanLimitMs)});
    while (!sim.canReadLine())
        ASSERT_TRUE(sim.waitForReadyRead(10000)) << "router-sim did not start listening";
    ASSERT_EQ(sim.readLine().trimmed(), "listening 127.0.0.1:23");

    // As cron starts it: through sh, from another folder, without a session bus (a report
    // would then go to the log, copied to standard error).
    QProcess vorlan;
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    env.insert(QStringLiteral("HALVORN_LOG_STDERR"), QStringLiteral("1"));
    vorlan.setProcessEnvironment(env);
    vorlan.setWorkingDirectory(QStringLiteral("/"));
    QSignalSpy vorlanEnded(&vorlan, &QProcess::finished);
    vorlan.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QString::fromLocal8Bit(command)});
    ASSERT_TRUE(vorlan.waitForStarted()) << vorlan.errorString().toStdString();
    if (vorlanEnded.isEmpty()) {
        ASSERT_TRUE(vorlanEnded.wait(VorlanLimitMs)) << "Vorlan did not end";
    }
    EXPECT_TRUE(sim.state() == QProcess::NotRunning || sim.waitForFinished(30000));
    const QString transcript = QString::fromUtf8(sim.readAllStandardOutput());
    const QString log = QString::fromUtf8(vorlan.readAllStandardError());
    std::cout << "--- Vorlan\n"
              << log.toStdString() << "--- router-sim\n"
              << transcript.toStdString() << std::flush;

    EXPECT_EQ(vorlan.exitCode(), 0);
    // router-sim ends with 0 only after "sys reboot", which it accepts only after the
    // password it was given: the password went through the file and the cipher intact.
    EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.exitCode(), 0);
    EXPECT_THAT(transcript.toStdString(), HasSubstr("(login accepted)"));
    EXPECT_FALSE(log.contains(RouterPassword));
    EXPECT_FALSE(transcript.contains(RouterPassword));
}

} // namespace
