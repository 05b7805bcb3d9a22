// vorlan-bench: process-level figures of Vorlan.
//   start-up: from spawning Vorlan to its connection request reaching 127.0.0.1:23, and
//             its resident memory peak (VmHWM) at that moment;
//   dialogue: a whole reboot dialogue against router-sim: CPU time (user + system) and
//             peak resident memory (ru_maxrss) of the Vorlan process, and wall time.
// It must run where 127.0.0.1:23 is free and bindable: bench/reboot/run.sh starts it in a
// network namespace of its own (unshare -rn), which has nothing but loopback.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

// The same password goes to router-sim through ROUTER_SIM_PASSWORD and to make-draytek-db through
// BENCH_ROUTER_PASSWORD, so both ends of the dialogue agree on it.
const QByteArray Password = "Bench-Pass-1";

// A pid of -1 marks a failed spawn. status and usage are filled only by reap, so they hold the
// child's exit state, CPU times and ru_maxrss only after the child has ended.
struct Child
{
    pid_t pid = -1;
    int status = 0;
    rusage usage{};
};

// Vorlan with the environment a scheduler gives it: no session bus, nothing on stderr.
Child spawnVorlan(const QString& path)
{
    // Each kept entry is copied into env, and envp points into those copies, so env has to stay
    // alive and unchanged until posix_spawn has run. Entries starting with
    // DBUS_SESSION_BUS_ADDRESS= or HALVORN_LOG_ are dropped.
    std::vector<QByteArray> env;
    for (char** e = environ; *e; ++e) {
        const QByteArray entry(*e);
        if (!entry.startsWith("DBUS_SESSION_BUS_ADDRESS=") && !entry.startsWith("HALVORN_LOG_"))
            env.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    // posix_spawn wants the environment array ended by a null pointer, like argv.
    envp.push_back(nullptr);
    QByteArray program = QFile::encodeName(path);
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout and stderr are opened on /dev/null, while stdin is inherited.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Child child;
    // posix_spawn reports failure through its return value. Any nonzero result leaves pid at -1,
    // which every caller checks before going on.
    if (posix_spawn(&child.pid, program.constData(), &actions, nullptr, argv, envp.data()) != 0)
        child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

void reap(Child& child)
{
    // Blocks until this one child ends. wait4 also fills the child's own resource usage, which the
    // dialogue and flood loops read afterwards.
    wait4(child.pid, &child.status, 0, &child.usage);
}

// Reads a line such as "VmHWM:   12345 kB" and returns 12345. It returns -1 when the status file
// cannot be opened or has no VmHWM line. Callers read it while the process is still running,
// before it is killed.
long peakRssKb(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

double ms(const timeval& t)
{
    // Turns a timeval into milliseconds: for example, 1 s and 250000 us give 1250 ms.
    return t.tv_sec * 1000.0 + t.tv_usec / 1000.0;
}

// values is taken by copy, so sorting leaves the caller's vector as it was. For an even count the
// median is the upper middle value: with 4 values it is index 2. An empty vector prints nothing,
// so a phase with zero runs gets no row.
void summary(const char* what, std::vector<double> values, const char* unit)
{
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    std::printf("%-40s min %8.1f  median %8.1f  max %8.1f %s  (%zu runs)\n", what, values.front(),
                values[values.size() / 2], values.back(), unit, values.size());
}

int fail(const char* message)
{
    std::fprintf(stderr, "vorlan-bench: %s\n", message);
    return 1;
}

// router-sim on 127.0.0.1:23 for one client, with the password in its environment; true
// once it has said it listens.
bool startSim(QProcess& sim, const QString& bin, const QStringList& extra)
{
    // router-sim serves one client (--once) and is given a 120 s timeout. The loop waits up to 10
    // s at a time for its first complete line, and that line counts as the sign that it listens. A
    // sim that never writes, including one that failed to start, makes this return false.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ROUTER_SIM_PASSWORD"), QString::fromLatin1(Password));
    sim.setProcessEnvironment(env);
    sim.start(bin + QStringLiteral("/router-sim"),
              QStringList{"--port", "23", "--once", "--timeout-ms", "120000"} + extra);
    while (!sim.canReadLine())
        if (!sim.waitForReadyRead(10000))
            return false;
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Start-up time, CPU time and peak memory of Vorlan (run it through run.sh)."));
    parser.addHelpOption();
    const QCommandLineOption startupRuns(QStringLiteral("startup-runs"),
                                         QStringLiteral("Start-up measurements (default 20)."),
                                         QStringLiteral("N"), QStringLiteral("20"));
    const QCommandLineOption dialogueRuns(
        QStringLiteral("dialogue-runs"),
        QStringLiteral("Whole dialogues, about 20 s each (default 3)."), QStringLiteral("N"),
        QStringLiteral("3"));
    const QCommandLineOption floodRuns(
        QStringLiteral("flood-runs"),
        QStringLiteral("Runs against a router that floods without a prompt until Vorlan's 60 s\n"
                       "are up (default 0)."),
        QStringLiteral("N"), QStringLiteral("0"));
    parser.addOptions({startupRuns, dialogueRuns, floodRuns});
    parser.process(app);
    // Counts below zero become 0, and so does text that is not a number. A count of 0 skips that
    // phase.
    const int nStartup = std::max(0, parser.value(startupRuns).toInt());
    const int nDialogue = std::max(0, parser.value(dialogueRuns).toInt());
    const int nFlood = std::max(0, parser.value(floodRuns).toInt());

    // Vorlan, router-sim and make-draytek-db are built into the same folder as this program.
    const QString bin = QCoreApplication::applicationDirPath();
    // Vorlan runs from a copy in a temporary folder, and make-draytek-db writes its database into
    // the same folder. The folder is removed when dir goes out of scope at the end of main.
    QTemporaryDir dir;
    const QString vorlan = dir.filePath(QStringLiteral("Vorlan"));
    if (!dir.isValid() || !QFile::copy(bin + QStringLiteral("/Vorlan"), vorlan))
        return fail("cannot stage Vorlan");
    // Set in this process's environment so that make-draytek-db, which inherits it, can read the
    // password by the variable's name.
    qputenv("BENCH_ROUTER_PASSWORD", Password);
    QProcess makeDb;
    makeDb.start(
        bin + QStringLiteral("/make-draytek-db"),
        {"--folder", dir.path(), "--host", "127.0.0.1", "--password-env", "BENCH_ROUTER_PASSWORD"});
    if (!makeDb.waitForFinished() || makeDb.exitCode() != 0)
        return fail("make-draytek-db failed");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path())); // no user bus to fall back on

    std::vector<double> startupMs, startupRssMb;
    for (int i = 0; i < nStartup; ++i) {
        QTcpServer router;
        if (!router.listen(QHostAddress::LocalHost, 23))
            return fail("cannot listen on 127.0.0.1:23 (run inside `unshare -rn`, see run.sh)");
        // The interval runs from just before the spawn to the queued connection, so it includes
        // process creation and all of Vorlan's start-up.
        const auto t0 = std::chrono::steady_clock::now();
        Child child = spawnVorlan(vorlan);
        if (child.pid < 0)
            return fail("cannot start Vorlan");
        // Blocking is fine: the connection is counted when the kernel queues it.
        const bool connected = router.waitForNewConnection(10000);
        const auto t1 = std::chrono::steady_clock::now();
        // The peak is read before the kill, while the process still exists. The kill and reap then
        // leave no process behind for the next run.
        const long hwm = peakRssKb(child.pid);
        kill(child.pid, SIGKILL);
        reap(child);
        // Checked only after the kill and reap, so that a failed run still leaves no child
        // running.
        if (!connected)
            return fail("Vorlan made no connection request");
        startupMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        startupRssMb.push_back(hwm / 1024.0);
    }

    std::vector<double> cpuMs, rssMb, wallS;
    for (int i = 0; i < nDialogue; ++i) {
        QProcess sim;
        // Each dialogue has its own router-sim. Wall time lasts until Vorlan exits by itself, and
        // the sim must then exit with 0 within 30 s.
        if (!startSim(sim, bin, {}))
            return fail("router-sim did not start");
        const auto t0 = std::chrono::steady_clock::now();
        Child child = spawnVorlan(vorlan);
        if (child.pid < 0)
            return fail("cannot start Vorlan");
        reap(child);
        const auto t1 = std::chrono::steady_clock::now();
        if (!sim.waitForFinished(30000) || sim.exitCode() != 0)
            return fail("the dialogue did not end with \"sys reboot\"");
        // User and system times come from wait4's usage, in milliseconds. On Linux ru_maxrss is in
        // KiB, so dividing by 1024 gives MiB.
        cpuMs.push_back(ms(child.usage.ru_utime) + ms(child.usage.ru_stime));
        rssMb.push_back(child.usage.ru_maxrss / 1024.0);
        wallS.push_back(std::chrono::duration<double>(t1 - t0).count());
    }

    std::vector<double> floodRssMb, floodCpuS, floodWallS, floodMiB;
    for (int i = 0; i < nFlood; ++i) {
        QProcess sim;
        if (!startSim(sim, bin, {"--flood"}))
            return fail("router-sim did not start");
        const auto t0 = std::chrono::steady_clock::now();
        Child child = spawnVorlan(vorlan);
        if (child.pid < 0)
            return fail("cannot start Vorlan");
        reap(child);
        const auto t1 = std::chrono::steady_clock::now();
        // Unlike the dialogue loop, the sim's exit code is not checked here: a flood run is not
        // expected to end with the reboot command.
        if (!sim.waitForFinished(30000))
            return fail("router-sim did not see Vorlan leave");
        // "... after <n> bytes of flood"
        const QString out = QString::fromUtf8(sim.readAllStandardOutput());
        // The number just before " bytes of flood" is taken. For "... after 73400320 bytes of
        // flood", from is just past the preceding space, which gives 73400320, and dividing by
        // 1048576 gives 70 MiB.
        const qsizetype at = out.indexOf(QStringLiteral(" bytes of flood"));
        const qsizetype from = out.lastIndexOf(u' ', at - 1) + 1;
        floodMiB.push_back(out.mid(from, at - from).toDouble() / (1024.0 * 1024.0));
        floodRssMb.push_back(child.usage.ru_maxrss / 1024.0);
        // Flood CPU is given in seconds rather than milliseconds, since a flood run can last up to
        // Vorlan's 60 s.
        floodCpuS.push_back((ms(child.usage.ru_utime) + ms(child.usage.ru_stime)) / 1000.0);
        floodWallS.push_back(std::chrono::duration<double>(t1 - t0).count());
    }

    // The rows follow a fixed order, and a phase with zero runs prints none.
    summary("start-up to connection request", startupMs, "ms");
    summary("peak RSS at the connection request", startupRssMb, "MiB");
    summary("CPU (user+sys), whole dialogue", cpuMs, "ms");
    summary("peak RSS, whole dialogue", rssMb, "MiB");
    summary("wall time, whole dialogue", wallS, "s");
    summary("peak RSS, flood until the time-out", floodRssMb, "MiB");
    summary("flood received (router-sim sent)", floodMiB, "MiB");
    summary("CPU (user+sys), flood", floodCpuS, "s");
    summary("wall time, flood", floodWallS, "s");
    return 0;
}
