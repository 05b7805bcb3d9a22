#pragma once
#include <QString>

#include <optional>

namespace halvorn {

// Where the report server keeps its reports, read from one of two URL forms:
//   sqlite:///absolute/path/to/file.db
//   postgresql://user[:password]@host[:port]/dbname[?host=/socket/folder][&port=N]
// User, password and database name may be percent-encoded. A host beginning with "/" (given
// in the authority or as ?host=) is the folder of the server's Unix socket, as libpq reads it.
struct DatabaseUrl
{
    enum class Backend { Sqlite, Postgres };

    Backend backend = Backend::Sqlite;
    QString path;     // SQLite: the database file
    QString user;     // PostgreSQL from here on
    QString password; // never shown: see display()
    QString host;     // empty: libpq's default socket folder
    int port = -1;    // -1: libpq's default (5432)
    QString database;

    // The URL's parts, or nullopt with `error` naming the two accepted forms.
    static std::optional<DatabaseUrl> parse(const QString& text, QString& error);
    // The URL for a log line: the password, when there is one, shown as "***".
    QString display() const;
};

} // namespace halvorn
