/*
 * Builds a disposable PostgreSQL cluster in a temporary folder by running the installed initdb,
 * pg_ctl and createdb as child processes. Every program goes through run(), which bounds its time
 * and, under root, switches to the postgres account with runuser. create() finds the programs,
 * prepares the folder, initialises the cluster, appends settings and starts the server. The
 * destructor stops a running server before the folder member is removed. Clients reach the server
 * only through the Unix socket in that folder.
 */
#include "PostgresCluster.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QVersionNumber>

#include <pwd.h>
#include <unistd.h>

namespace halvorn::test {

namespace {
constexpr int ProgramTimeoutMs = 60000; // bound on initdb, pg_ctl, createdb
constexpr int ServerWaitS = 30;         // pg_ctl -t: bound on the server coming up or down
const QString SuperUser = QStringLiteral("halvorn");
const QString ServerAccount = QStringLiteral("postgres"); // who runs the server when we are root
} // namespace

QString PostgresCluster::binFolder()
{
    const QDir root(QStringLiteral("/usr/lib/postgresql"));
    QString best;
    QVersionNumber bestVersion;
    // Folder names are compared as version numbers, so 16 beats 15 and 9. A name that does not
    // parse as a version never wins.
    for (const QString& version : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString bin = root.filePath(version + QStringLiteral("/bin"));
        const QVersionNumber number = QVersionNumber::fromString(version);
        if (QFile::exists(bin + QStringLiteral("/initdb")) &&
            QFile::exists(bin + QStringLiteral("/pg_ctl")) && number > bestVersion) {
            best = bin;
            bestVersion = number;
        }
    }
    return best;
}

PostgresCluster::PostgresCluster(QString binFolder)
    : m_bin(std::move(binFolder)), m_folder(QDir::tempPath() + QStringLiteral("/pg-XXXXXX"))
{
}

std::unique_ptr<PostgresCluster> PostgresCluster::create(QString& error, bool durable)
{
    const QString bin = binFolder();
    if (bin.isEmpty()) {
        error = QStringLiteral("PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb)");
        return nullptr;
    }
    std::unique_ptr<PostgresCluster> cluster(new PostgresCluster(bin));
    // QTemporaryDir creates its folder when constructed; an invalid one means that creation
    // failed.
    if (!cluster->m_folder.isValid()) {
        error =
            QStringLiteral("cannot make a temporary folder: ") + cluster->m_folder.errorString();
        return nullptr;
    }
    const QString folder = cluster->m_folder.path();
    // As root the server runs as postgres, so that account must own the folder to write the data,
    // the log and the socket there.
    if (::geteuid() == 0) {
        const passwd* account = ::getpwnam(ServerAccount.toLocal8Bit().constData());
        if (!account) {
            error = QStringLiteral("running as root, and there is no user \"postgres\" to run "
                                   "the server as");
            return nullptr;
        }
        if (::chown(QFile::encodeName(folder).constData(), account->pw_uid, account->pw_gid) != 0) {
            error = QStringLiteral("cannot give %1 to the postgres user").arg(folder);
            return nullptr;
        }
    }
    // Trust authentication with a fixed superuser lets createdb and clients connect without a
    // password; -N skips initdb's syncing to disk.
    if (!cluster->run(QStringLiteral("initdb"),
                      {QStringLiteral("-D"), folder + QStringLiteral("/data"), QStringLiteral("-U"),
                       SuperUser, QStringLiteral("-A"), QStringLiteral("trust"),
                       QStringLiteral("-E"), QStringLiteral("UTF8"),
                       QStringLiteral("--locale=C.UTF-8"), QStringLiteral("-N")},
                      error))
        return nullptr;
    QFile conf(folder + QStringLiteral("/data/postgresql.conf"));
    // Appending is enough, because a later line in postgresql.conf overrides an earlier one for
    // the same setting.
    if (!conf.open(QIODevice::Append | QIODevice::Text)) {
        error = QStringLiteral("cannot write postgresql.conf: ") + conf.errorString();
        return nullptr;
    }
    // Only the socket in our folder; no TCP port at all.
    QByteArray settings =
        "listen_addresses = ''\nunix_socket_directories = '" + QFile::encodeName(folder) + "'\n";
    if (!durable)
        settings += "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n";
    conf.write(settings);
    conf.close();
    // If the start fails, the unique_ptr is dropped with m_running false, so the destructor sends
    // no stop and only the folder is removed.
    if (!cluster->start(error))
        return nullptr;
    return cluster;
}

PostgresCluster::~PostgresCluster()
{
    // Immediate mode, with any error discarded. It runs in the destructor body, so it finishes
    // before m_folder's destructor deletes the data under the server.
    if (m_running) {
        QString ignored;
        run(QStringLiteral("pg_ctl"),
            {QStringLiteral("-w"), QStringLiteral("-t"), QString::number(ServerWaitS),
             QStringLiteral("-D"), m_folder.path() + QStringLiteral("/data"), QStringLiteral("-m"),
             QStringLiteral("immediate"), QStringLiteral("stop")},
            ignored);
    }
}

bool PostgresCluster::run(const QString& program, const QStringList& arguments, QString& error)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    const QString path = m_bin + u'/' + program;
    // As root the command becomes: runuser -u postgres -- <program> <arguments>.
    if (::geteuid() == 0) {
        process.setProgram(QStringLiteral("runuser"));
        process.setArguments(
            QStringList{QStringLiteral("-u"), ServerAccount, QStringLiteral("--"), path} +
            arguments);
    } else {
        process.setProgram(path);
        process.setArguments(arguments);
    }
    process.setWorkingDirectory(m_folder.path());
    process.start();
    // A program that overruns the bound is killed and reaped, and the error names the program.
    if (!process.waitForFinished(ProgramTimeoutMs)) {
        process.kill();
        process.waitForFinished(ProgramTimeoutMs);
        error = QStringLiteral("%1 did not finish: %2").arg(program, process.errorString());
        return false;
    }
    // Example message: "pg_ctl failed (1): <its merged output>".
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        error = QStringLiteral("%1 failed (%2): %3")
                    .arg(program)
                    .arg(process.exitCode())
                    .arg(QString::fromLocal8Bit(process.readAll()).trimmed());
        return false;
    }
    return true;
}

bool PostgresCluster::start(QString& error)
{
    const QString folder = m_folder.path();
    // -w waits up to ServerWaitS seconds for the server to accept connections; the log goes beside
    // the data folder, not into it.
    m_running = run(QStringLiteral("pg_ctl"),
                    {QStringLiteral("-w"), QStringLiteral("-t"), QString::number(ServerWaitS),
                     QStringLiteral("-D"), folder + QStringLiteral("/data"), QStringLiteral("-l"),
                     folder + QStringLiteral("/server.log"), QStringLiteral("start")},
                    error);
    return m_running;
}

bool PostgresCluster::stop(QString& error)
{
    // Fast mode. On failure m_running stays true, so the destructor still attempts an immediate
    // stop.
    if (!run(QStringLiteral("pg_ctl"),
             {QStringLiteral("-w"), QStringLiteral("-t"), QString::number(ServerWaitS),
              QStringLiteral("-D"), m_folder.path() + QStringLiteral("/data"), QStringLiteral("-m"),
              QStringLiteral("fast"), QStringLiteral("stop")},
             error))
        return false;
    m_running = false;
    return true;
}

bool PostgresCluster::createDatabase(const QString& name, QString& error)
{
    // -h with a folder path makes createdb connect through the Unix socket in that folder.
    return run(QStringLiteral("createdb"),
               {QStringLiteral("-h"), m_folder.path(), QStringLiteral("-U"), SuperUser, name},
               error);
}

QString PostgresCluster::url(const QString& database) const
{
    return QStringLiteral("postgresql://%1@/%2?host=%3").arg(SuperUser, database, m_folder.path());
}

} // namespace halvorn::test
