#pragma once
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace halvorn::test {

// A throw-away PostgreSQL cluster in a temporary folder, made with the installed server's
// initdb and pg_ctl, reachable only through a Unix socket in that folder (no TCP), trusting
// every local connection. Stopped and removed with the object. As root the server's programs
// run as the `postgres` user, since the server refuses to run as root.
class PostgresCluster
{
public:
    // The folder of the installed server's programs (the highest version under
    // /usr/lib/postgresql), or empty when none is installed.
    static QString binFolder();

    // A started cluster, or nullptr with `error` saying why. `durable` false turns fsync off,
    // which makes tests faster and is fine for data that is thrown away.
    static std::unique_ptr<PostgresCluster> create(QString& error, bool durable = false);
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    bool createDatabase(const QString& name, QString& error);
    // postgresql://<superuser>@/<database>?host=<socket folder>
    QString url(const QString& database) const;
    QString socketFolder() const { return m_folder.path(); }

    // Each waits (bounded) until the server is up or down.
    bool start(QString& error);
    bool stop(QString& error);

private:
    PostgresCluster(QString binFolder);
    bool run(const QString& program, const QStringList& arguments, QString& error);

    QString m_bin;
    QTemporaryDir m_folder;
    bool m_running = false;
};

} // namespace halvorn::test
