/*
 * Stores received reports in SQLite or PostgreSQL and answers the page's queries from the same
 * tables. open parses the URL, prepares a SQLite file, connects, configures the session and
 * migrates the schema one version per transaction. store sums a batch into totals per problem,
 * user, day and description. It writes them in one transaction as multi-row statements, problems
 * first so that their returned ids can key every other row. Every read goes through ask, which
 * reopens a dropped connection and tries once more. m_inTransaction records whether rollback has
 * anything to end.
 */
#include "ReportDatabase.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMap>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace halvorn {

namespace detail {
// One multi-row write: head, `columns` values a row, then tail.
struct RowsStatement
{
    // The SQL up to and including "VALUES ".
    const char* head;
    // Bind markers per row; writeRows builds each row as "(?, …, ?)" with this many markers.
    int columns;
    // Appended after the last row; empty for a plain insert.
    const char* tail;
};
} // namespace detail
using detail::RowsStatement;

namespace {

// A second writer then waits up to 5 s for the lock instead of failing at once.
constexpr int BusyTimeoutMs = 5000; // SQLite: how long a writer waits for the other's lock
constexpr int ConnectTimeoutS = 5;  // PostgreSQL: bound on reaching the server
constexpr int StatementTimeoutMs =
    60000; // PostgreSQL: bound on one statement, and on unacknowledged writes
// Each server that migrates the same database has to take the same key for migrations to run one
// at a time.
constexpr qint64 MigrationLock = 2003; // pg_advisory_xact_lock key of the schema migration
// ProblemUpsert has the widest rows: 100 rows of 10 columns make 1000 bound values.
constexpr int RowsPerStatement = 100;  // rows of one multi-row INSERT (at most 1000 values)
// Larger limits from callers are cut to this by bounded.
constexpr int MaxPageRows = 10000;     // bound on any page a caller asks for
// reportsPerDay refuses a range whose days are this many or more apart.
constexpr qint64 MaxChartDays = 3700;  // bound on a reportsPerDay range (about ten years)

// The schema, one entry per version: entry i takes a database from version i to i + 1, in
// one transaction. %ID% and %BLOB% are the two places where the dialects differ.
//
// Keys (problem_key, user_key, description_key, application_key) are hashes of the texts they
// stand for, so that unique indexes never hold a text of unbounded length (PostgreSQL limits
// an index entry to about 2.7 kB; a report's fields are as long as its sender made them).
const QList<QStringList> Migrations = {
    {
        R"(CREATE TABLE problems (
             id %ID%,
             problem_key TEXT NOT NULL UNIQUE,
             application TEXT NOT NULL,
             application_key TEXT NOT NULL,
             module TEXT NOT NULL,
             class_name TEXT NOT NULL,
             procedure_name TEXT NOT NULL,
             report_count BIGINT NOT NULL,
             first_seen BIGINT NOT NULL,
             last_seen BIGINT NOT NULL,
             last_description TEXT NOT NULL))",
        "CREATE INDEX problems_by_last_seen ON problems (last_seen, id)",
        "CREATE INDEX problems_by_count ON problems (report_count, id)",
        "CREATE INDEX problems_by_application ON problems (application_key, last_seen)",
        R"(CREATE TABLE reports (
             id %ID%,
             problem_id BIGINT NOT NULL REFERENCES problems (id),
             received_at BIGINT NOT NULL,
             arrival_day INTEGER NOT NULL,
             peer TEXT NOT NULL,
             raw %BLOB% NOT NULL,
             complete BOOLEAN NOT NULL,
             sent_at TEXT NOT NULL,
             user_name TEXT NOT NULL,
             description TEXT NOT NULL))",
        "CREATE INDEX reports_by_problem ON reports (problem_id, id)",
        R"(CREATE TABLE problem_users (
             problem_id BIGINT NOT NULL REFERENCES problems (id),
             user_key TEXT NOT NULL,
             user_name TEXT NOT NULL,
             report_count BIGINT NOT NULL,
             last_seen BIGINT NOT NULL,
             PRIMARY KEY (problem_id, user_key)))",
        "CREATE INDEX problem_users_by_user ON problem_users (user_key, problem_id)",
        R"(CREATE TABLE problem_days (
             problem_id BIGINT NOT NULL REFERENCES problems (id),
             arrival_day INTEGER NOT NULL,
             report_count BIGINT NOT NULL,
             PRIMARY KEY (problem_id, arrival_day)))",
        "CREATE INDEX problem_days_by_day ON problem_days (arrival_day, problem_id, report_count)",
        R"(CREATE TABLE problem_descriptions (
             problem_id BIGINT NOT NULL REFERENCES problems (id),
             description_key TEXT NOT NULL,
             description TEXT NOT NULL,
             report_count BIGINT NOT NULL,
             last_seen BIGINT NOT NULL,
             PRIMARY KEY (problem_id, description_key)))",
        "CREATE INDEX problem_descriptions_by_count "
        "ON problem_descriptions (problem_id, report_count)",
    },
};

// Each write is "INSERT … VALUES" + rows + the rest: many rows to a statement, one round trip
// per chunk rather than per row. A key appears once in a batch's totals, as a multi-row upsert
// needs.
const RowsStatement ProblemUpsert{
    "INSERT INTO problems (problem_key, application, application_key, module, class_name, "
    "procedure_name, report_count, first_seen, last_seen, last_description) VALUES ",
    10, R"(
    ON CONFLICT (problem_key) DO UPDATE SET
      report_count = problems.report_count + excluded.report_count,
      first_seen = CASE WHEN excluded.first_seen < problems.first_seen
                        THEN excluded.first_seen ELSE problems.first_seen END,
      last_seen = CASE WHEN excluded.last_seen >= problems.last_seen
                       THEN excluded.last_seen ELSE problems.last_seen END,
      last_description = CASE WHEN excluded.last_seen >= problems.last_seen
                              THEN excluded.last_description ELSE problems.last_description END
    RETURNING problem_key, id)"};

// There is no conflict clause: every report becomes a new row, and its id comes from the database.
const RowsStatement ReportInsert{
    "INSERT INTO reports (problem_id, received_at, arrival_day, peer, raw, complete, sent_at, "
    "user_name, description) VALUES ",
    9, ""};

// Counts add up across batches, and last_seen keeps the later of the stored and the new value.
const RowsStatement UserUpsert{
    "INSERT INTO problem_users (problem_id, user_key, user_name, report_count, last_seen) VALUES ",
    5, R"(
    ON CONFLICT (problem_id, user_key) DO UPDATE SET
      report_count = problem_users.report_count + excluded.report_count,
      last_seen = CASE WHEN excluded.last_seen > problem_users.last_seen
                       THEN excluded.last_seen ELSE problem_users.last_seen END)"};

// Per problem and day of arrival, the counts add up.
const RowsStatement DayUpsert{
    "INSERT INTO problem_days (problem_id, arrival_day, report_count) VALUES ", 3, R"(
    ON CONFLICT (problem_id, arrival_day) DO UPDATE SET
      report_count = problem_days.report_count + excluded.report_count)"};

// Same merge as users: counts add up and the later last_seen is kept.
const RowsStatement DescriptionUpsert{
    "INSERT INTO problem_descriptions (problem_id, description_key, description, report_count, "
    "last_seen) VALUES ",
    5, R"(
    ON CONFLICT (problem_id, description_key) DO UPDATE SET
      report_count = problem_descriptions.report_count + excluded.report_count,
      last_seen = CASE WHEN excluded.last_seen > problem_descriptions.last_seen
                       THEN excluded.last_seen ELSE problem_descriptions.last_seen END)"};

// %1 is the count expression (p.report_count, or r.in_range under a date filter). The ten columns
// are in the order problemRow reads them by index, 0 to 9.
const QString ProblemColumns =
    QStringLiteral("p.id, p.application, p.module, p.class_name, p.procedure_name, %1, "
                   "(SELECT COUNT(*) FROM problem_users u WHERE u.problem_id = p.id), "
                   "p.first_seen, p.last_seen, p.last_description");

// 128 bits of SHA-256 over the parts, each preceded by its length, as hex.
QString keyOf(std::initializer_list<QString> parts)
{
    // The length prefix keeps parts apart: ("ab", "c") hashes "2:ab" and "1:c", and ("a", "bc")
    // hashes "1:a" and "2:bc", so the two give different keys.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& part : parts) {
        const QByteArray bytes = part.toUtf8();
        hash.addData(QByteArray::number(bytes.size()) + ':');
        hash.addData(bytes);
    }
    // 16 bytes as hex give a 32-character key.
    return QString::fromLatin1(hash.result().left(16).toHex());
}

// Never a null string (Qt SQL binds those as NULL), never U+0000 (PostgreSQL's text cannot
// hold it).
QString storable(const QString& text)
{
    // A NOT NULL column would refuse the NULL that a null string binds as.
    if (text.isNull())
        return QStringLiteral("");
    QString copy = text;
    // The text is copied only so that the caller's string is left unchanged.
    copy.replace(QChar(u'\0'), QChar(0xFFFD));
    return copy;
}

int dayKey(QDate day)
{
    // Year Y, month M and day D give Y * 10000 + M * 100 + D, so the keys sort in day order, which
    // the BETWEEN ranges rely on.
    return day.year() * 10000 + day.month() * 100 + day.day();
}

QDateTime utc(const QVariant& ms)
{
    // Arrival times are stored as milliseconds since the epoch in BIGINT columns.
    return QDateTime::fromMSecsSinceEpoch(ms.toLongLong(), Qt::UTC);
}

int bounded(int value, int high)
{
    // A negative value becomes 0 and one above `high` becomes `high`.
    return std::clamp(value, 0, high);
}

// firstSeen starts at the largest qint64 and lastSeen at the smallest, so the first report sets
// both. id stays 0 until ProblemUpsert's RETURNING fills it in.
struct ProblemTotal
{
    QString application, module, className, procedure;
    qint64 count = 0;
    qint64 firstSeen = std::numeric_limits<qint64>::max();
    qint64 lastSeen = std::numeric_limits<qint64>::min();
    QString lastDescription;
    qint64 id = 0;
};

// Counted per pair of problem key and user or description key.
struct LaterTotal
{
    QString text; // the user name or the description
    qint64 count = 0;
    qint64 lastSeen = std::numeric_limits<qint64>::min();
};

// A batch summed up before it is written: one upsert per problem, user, day and description.
// The maps are ordered by key so that two writers lock rows in the same order.
struct BatchTotals
{
    // storeBatch uses it to give each report row its problem's id, by position.
    QList<QString> problemOfReport; // problem key of each report, in batch order
    // Keyed by problem key, the hash of application, module, class and procedure.
    QMap<QString, ProblemTotal> problems;
    // Keyed by problem key and user key.
    QMap<std::pair<QString, QString>, LaterTotal> users;
    // Keyed by problem key and dayKey of the local arrival day.
    QMap<std::pair<QString, int>, qint64> days;
    // Keyed by problem key and description key.
    QMap<std::pair<QString, QString>, LaterTotal> descriptions;
};

// One pass over the batch. Reports of one problem, user, day or description fold into one entry,
// so each key appears once in its upsert, as a multi-row ON CONFLICT needs.
BatchTotals sumUp(const QList<ReceivedReport>& batch)
{
    BatchTotals totals;
    totals.problemOfReport.reserve(batch.size());
    for (const ReceivedReport& r : batch) {
        const QString application = storable(r.application);
        const QString description = storable(r.description);
        const QString user = storable(r.user);
        const qint64 at = r.receivedAt.toMSecsSinceEpoch();
        // Made from the same storable texts that are written, so equal stored texts always give
        // equal keys.
        const QString key =
            keyOf({application, storable(r.module), storable(r.className), storable(r.procedure)});
        totals.problemOfReport.append(key);

        ProblemTotal& p = totals.problems[key];
        // Only the first report of a problem sets its texts; the later reports have the same
        // texts, since their key is the same.
        if (p.count == 0) {
            p.application = application;
            p.module = storable(r.module);
            p.className = storable(r.className);
            p.procedure = storable(r.procedure);
        }
        ++p.count;
        p.firstSeen = std::min(p.firstSeen, at);
        // With ">=", among reports with the same arrival time, the last in batch order gives
        // lastDescription, which matches the ">=" in ProblemUpsert.
        if (at >= p.lastSeen) {
            p.lastSeen = at;
            p.lastDescription = description;
        }

        LaterTotal& u = totals.users[{key, keyOf({user})}];
        u.text = user;
        ++u.count;
        u.lastSeen = std::max(u.lastSeen, at);

        // Days are taken in the server's local time zone; storeBatch computes arrival_day the same
        // way, so the reports and problem_days agree.
        ++totals.days[{key, dayKey(r.receivedAt.toLocalTime().date())}];

        LaterTotal& d = totals.descriptions[{key, keyOf({description})}];
        d.text = description;
        ++d.count;
        d.lastSeen = std::max(d.lastSeen, at);
    }
    return totals;
}

// The driver's error text, used for every message that this file returns.
QString queryError(const QSqlQuery& query)
{
    return query.lastError().text();
}

// What the filter keeps, as SQL over `problems p` with its bound values.
struct FilterSql
{
    QString from;  // FROM clause
    QString where; // empty or " WHERE …"
    QVariantList values;
    QString count; // the problem's count under the filter
};

// Placeholders are positional: the two range values come first because the FROM clause holds their
// markers, and the key values follow in WHERE order.
FilterSql filterSql(const ProblemFilter& filter)
{
    FilterSql f;
    if (filter.from.isValid() || filter.to.isValid()) {
        f.from = QStringLiteral(
            "problems p JOIN (SELECT problem_id, CAST(SUM(report_count) AS BIGINT) AS in_range "
            "FROM problem_days WHERE arrival_day BETWEEN ? AND ? GROUP BY problem_id) r "
            "ON r.problem_id = p.id");
        // A missing end is opened with 0 or 99991231, which lie below and above any key that
        // dayKey makes.
        f.values << (filter.from.isValid() ? dayKey(filter.from) : 0)
                 << (filter.to.isValid() ? dayKey(filter.to) : 99991231);
        // Under a date range, a problem's count is what arrived within the range, so sorting and
        // display use that.
        f.count = QStringLiteral("r.in_range");
    } else {
        f.from = QStringLiteral("problems p");
        f.count = QStringLiteral("p.report_count");
    }
    QStringList conditions;
    // Matched on the hash key, so only the exact stored application text matches, as it does for
    // the user below.
    if (!filter.application.isEmpty()) {
        conditions << QStringLiteral("p.application_key = ?");
        f.values << keyOf({storable(filter.application)});
    }
    if (!filter.user.isEmpty()) {
        conditions << QStringLiteral("EXISTS (SELECT 1 FROM problem_users u "
                                     "WHERE u.problem_id = p.id AND u.user_key = ?)");
        f.values << keyOf({storable(filter.user)});
    }
    if (!conditions.isEmpty())
        f.where = QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    return f;
}

// Reads the columns in ProblemColumns order.
ProblemRow problemRow(const QSqlQuery& q)
{
    ProblemRow row;
    row.id = q.value(0).toLongLong();
    row.application = q.value(1).toString();
    row.module = q.value(2).toString();
    row.className = q.value(3).toString();
    row.procedure = q.value(4).toString();
    row.count = q.value(5).toLongLong();
    row.users = q.value(6).toLongLong();
    row.firstSeen = utc(q.value(7));
    row.lastSeen = utc(q.value(8));
    row.lastDescription = q.value(9).toString();
    return row;
}

// Makes the folders of `folder` that are missing, each with mode 0750.
bool makeFolder(const QString& folder, QString& error)
{
    // Walks up from the folder until a path exists, so `missing` holds the absent folders from the
    // outermost down.
    QStringList missing;
    for (QFileInfo at(folder); !at.exists() && !at.isRoot(); at = QFileInfo(at.path()))
        missing.prepend(at.filePath());
    for (const QString& path : missing) {
        const QByteArray native = QFile::encodeName(path);
        // EEXIST is not an error: another process may have made the folder in the meantime.
        if (::mkdir(native.constData(), 0750) != 0 && errno != EEXIST) {
            error = QStringLiteral("cannot create the folder %1: %2")
                        .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        ::chmod(native.constData(), 0750); // the mode whatever the umask
    }
    return true;
}

// Creates the database file (mode 0640) when missing; refuses a link or anything but a file.
bool makeFile(const QString& path, QString& error)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW makes open fail when the last part of the path is a symbolic link. The 0640 mode
    // applies only when the file is created here.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) {
        error = QStringLiteral("cannot open %1: %2")
                    .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat info = {};
    // fstat on the opened descriptor checks the very file that was opened, not whatever the path
    // names by then.
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (!regular)
        error = QStringLiteral("%1 is not a regular file").arg(path);
    return regular;
}

} // namespace

// Each entry of Migrations raises the version by one, so the count is the newest version.
int ReportDatabase::schemaVersion()
{
    return static_cast<int>(Migrations.size());
}

// Nothing is connected here; open does that and hands out the object only when it is ready.
ReportDatabase::ReportDatabase(DatabaseUrl url, QString connectionName)
    : m_url(std::move(url)), m_connectionName(std::move(connectionName))
{
}

// The handle is dropped before removeDatabase, because Qt only removes a connection cleanly when
// no QSqlDatabase still refers to it.
ReportDatabase::~ReportDatabase()
{
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

// Returns null with `error` set when any step fails. The error from connect or migrate is prefixed
// with the URL's display form.
std::unique_ptr<ReportDatabase> ReportDatabase::open(const QString& url,
                                                     const QString& connectionName, QString& error)
{
    std::optional<DatabaseUrl> parsed = DatabaseUrl::parse(url, error);
    if (!parsed)
        return nullptr;
    // QSqlDatabase connection names are shared by the whole process, so each caller needs a name
    // of its own (the page uses "page").
    if (QSqlDatabase::contains(connectionName)) {
        error = QStringLiteral("database connection \"%1\" is already open").arg(connectionName);
        return nullptr;
    }
    // The SQLite folder and file are made before the driver opens them, so the folder and file
    // modes and the link check hold for a new database.
    if (parsed->backend == DatabaseUrl::Backend::Sqlite) {
        if (!makeFolder(QFileInfo(parsed->path).path(), error) || !makeFile(parsed->path, error))
            return nullptr;
    }
    std::unique_ptr<ReportDatabase> db(new ReportDatabase(std::move(*parsed), connectionName));
    db->m_db = QSqlDatabase::addDatabase(db->m_url.backend == DatabaseUrl::Backend::Sqlite
                                             ? QStringLiteral("QSQLITE")
                                             : QStringLiteral("QPSQL"),
                                         connectionName);
    // An invalid handle means the Qt driver plugin could not be loaded.
    if (!db->m_db.isValid()) {
        error =
            QStringLiteral("the Qt SQL driver for %1 is not installed").arg(db->m_url.display());
        return nullptr;
    }
    if (!db->connect(error) || !db->migrate(error)) {
        error = db->m_url.display() + QStringLiteral(": ") + error;
        return nullptr;
    }
    return db;
}

bool ReportDatabase::connect(QString& error)
{
    // SQLite's busy timeout is set as a driver connect option, in milliseconds.
    if (m_url.backend == DatabaseUrl::Backend::Sqlite) {
        m_db.setDatabaseName(m_url.path);
        m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
    } else {
        m_db.setHostName(m_url.host);
        m_db.setPort(m_url.port);
        m_db.setUserName(m_url.user);
        m_db.setPassword(m_url.password);
        m_db.setDatabaseName(m_url.database);
        // Bounds on every wait: reaching the server, a peer gone silent mid-query (TCP only).
        m_db.setConnectOptions(QStringLiteral("connect_timeout=%1;keepalives_idle=30;"
                                              "keepalives_interval=10;keepalives_count=3;"
                                              "tcp_user_timeout=%2")
                                   .arg(ConnectTimeoutS)
                                   .arg(StatementTimeoutMs));
    }
    if (!m_db.open()) {
        error = QStringLiteral("cannot connect: ") + m_db.lastError().text();
        if (m_url.password.size() >= 3)
            error.replace(m_url.password, QStringLiteral("***"));
        m_db.close();
        return false;
    }
    // A failed configure closes the connection, so isOpen() is false and the next reopenIfClosed
    // runs all of connect again.
    if (!configure(error)) {
        m_db.close();
        return false;
    }
    return true;
}

// Reached at every connect, so a reopened connection gets its settings again.
bool ReportDatabase::configure(QString& error)
{
    if (m_url.backend != DatabaseUrl::Backend::Sqlite) {
        // A statement waiting on another writer's locks, or running away, ends with an error.
        QSqlQuery q(m_db);
        // statement_timeout is set for the session and holds for every statement on this
        // connection.
        if (q.exec(QStringLiteral("SET statement_timeout = %1").arg(StatementTimeoutMs)))
            return true;
        error = QStringLiteral("cannot set the statement timeout: ") + queryError(q);
        return false;
    }
    // WAL lets the page read while the writer writes; FULL syncs the log at every commit, so
    // a committed batch survives a power cut. WAL is kept in the file; turning it on needs the
    // file to itself, so when another server is opening the new file at the same moment this
    // one waits for it, within the busy timeout, as SQLite's own busy handler would.
    QSqlQuery q(m_db);
    const QDeadlineTimer deadline(BusyTimeoutMs);
    // Tries every 20 ms until the 5000 ms deadline, which is about 250 tries.
    for (;;) {
        if (q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) && q.next() &&
            q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0)
            break;
        if (deadline.hasExpired()) {
            error = QStringLiteral("cannot switch to the WAL journal: ") + queryError(q);
            return false;
        }
        // The statement is finished before sleeping so that it does not stay open on the
        // connection while the loop waits.
        q.finish();
        QThread::msleep(20);
    }
    q.finish();
    // SQLite keeps both settings per connection, so each new connection sets them again.
    for (const char* pragma : {"PRAGMA synchronous=FULL", "PRAGMA foreign_keys=ON"}) {
        if (!q.exec(QString::fromLatin1(pragma))) {
            error = QStringLiteral("%1: %2").arg(QString::fromLatin1(pragma), queryError(q));
            return false;
        }
    }
    return true;
}

// Fills in the two dialect placeholders of the migration statements.
QString ReportDatabase::sql(QString text) const
{
    const bool sqlite = m_url.backend == DatabaseUrl::Backend::Sqlite;
    text.replace(QLatin1String("%ID%"), sqlite ? QLatin1String("INTEGER PRIMARY KEY")
                                               : QLatin1String("BIGINT GENERATED ALWAYS AS "
                                                               "IDENTITY PRIMARY KEY"));
    text.replace(QLatin1String("%BLOB%"), sqlite ? QLatin1String("BLOB") : QLatin1String("BYTEA"));
    return text;
}

// On failure, `error` gets the driver's text.
bool ReportDatabase::exec(QSqlQuery& query, QString& error)
{
    if (query.exec())
        return true;
    error = queryError(query);
    return false;
}

bool ReportDatabase::begin(QString& error)
{
    // SQLite: take the write lock at once, so that two writers wait for each other (within
    // the busy timeout) instead of failing when a reader turns writer.
    QSqlQuery q(m_db);
    if (q.exec(m_url.backend == DatabaseUrl::Backend::Sqlite ? QStringLiteral("BEGIN IMMEDIATE")
                                                             : QStringLiteral("BEGIN"))) {
        // Set only once BEGIN has succeeded, so rollback never sends ROLLBACK outside a
        // transaction that this object began.
        m_inTransaction = true;
        return true;
    }
    error = queryError(q);
    return false;
}

// The flag stays set when COMMIT fails, so the rollback that follows still ends the transaction.
bool ReportDatabase::commit(QString& error)
{
    QSqlQuery q(m_db);
    if (q.exec(QStringLiteral("COMMIT"))) {
        m_inTransaction = false;
        return true;
    }
    error = queryError(q);
    return false;
}

// The flag is cleared before ROLLBACK, so a ROLLBACK that fails is not sent again.
void ReportDatabase::rollback()
{
    if (!m_inTransaction)
        return;
    m_inTransaction = false;
    QSqlQuery q(m_db);
    q.exec(QStringLiteral("ROLLBACK"));
}

// Probes the connection with SELECT 1. When the probe fails the connection is closed, so the next
// reopenIfClosed connects anew.
bool ReportDatabase::alive()
{
    if (!m_db.isOpen())
        return false;
    QSqlQuery q(m_db);
    if (q.exec(QStringLiteral("SELECT 1")) && q.next())
        return true;
    m_inTransaction = false; // gone with the connection
    m_db.close();
    return false;
}

// An open connection is used as it is; a closed one gets a full connect, configure included.
bool ReportDatabase::reopenIfClosed(QString& error)
{
    return m_db.isOpen() || connect(error);
}

// Each pass is one transaction that reads the version and applies one step. The version is read
// again under the lock at every pass, so a step that another server has already applied is not
// applied twice.
bool ReportDatabase::migrate(QString& error)
{
    const int known = schemaVersion();
    for (;;) {
        if (!begin(error))
            return false;
        QSqlQuery q(m_db);
        const auto fail = [&](const QString& what) {
            error = what + QStringLiteral(": ") + queryError(q);
            q.finish();
            rollback();
            return false;
        };
        // Several servers starting at once on one PostgreSQL database migrate one at a time;
        // on SQLite the write lock taken by BEGIN IMMEDIATE does the same.
        // (Without the notice that schema_version exists, in the server's log at every start.)
        if (m_url.backend == DatabaseUrl::Backend::Postgres &&
            (!q.exec(QStringLiteral("SET LOCAL client_min_messages = warning")) ||
             !q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(MigrationLock))))
            return fail(QStringLiteral("cannot lock the schema"));
        if (!q.exec(QStringLiteral(
                "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")))
            return fail(QStringLiteral("cannot create schema_version"));
        if (!q.exec(QStringLiteral("SELECT MAX(version), COUNT(*) FROM schema_version")) ||
            !q.next())
            return fail(QStringLiteral("cannot read schema_version"));
        // An empty schema_version gives NULL for MAX, read as version 0.
        const int version = q.value(0).isNull() ? 0 : q.value(0).toInt();
        // Decides between updating the one row and inserting the first.
        const bool hasRow = q.value(1).toLongLong() > 0;
        q.finish();
        // A database migrated by a newer server is refused, not used with a schema this code does
        // not know.
        if (version > known) {
            rollback();
            error = QStringLiteral("schema version %1 is newer than this report-server knows (%2)")
                        .arg(version)
                        .arg(known);
            return false;
        }
        // COMMIT also releases the PostgreSQL advisory lock, which lasts only as long as the
        // transaction.
        if (version == known)
            return commit(error);
        // Migrations[version] takes the schema from `version` to `version + 1`; with version 0 it
        // creates every table.
        for (const QString& statement : Migrations[version]) {
            if (!q.exec(sql(statement)))
                return fail(QStringLiteral("migration to schema version %1").arg(version + 1));
        }
        q.prepare(hasRow ? QStringLiteral("UPDATE schema_version SET version = ?")
                         : QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"));
        q.addBindValue(version + 1);
        if (!q.exec())
            return fail(QStringLiteral("cannot record schema version %1").arg(version + 1));
        // After the commit, the loop starts the next step, until the version equals `known`.
        if (!commit(error))
            return false;
    }
}

// Either the whole batch is committed or none of it is; on false, `error` names the batch size and
// the database.
bool ReportDatabase::store(const QList<ReceivedReport>& batch, QString& error)
{
    if (batch.isEmpty())
        return true;
    for (const ReceivedReport& r : batch) {
        // Checked for every report before any writing starts, so a report without a time fails the
        // batch without a transaction.
        if (!r.receivedAt.isValid()) {
            error = QStringLiteral("a report from %1 has no arrival time").arg(r.peer);
            return false;
        }
    }
    QString why;
    // A connection the server dropped while idle shows at BEGIN, before anything is written:
    // then it is opened again and the batch tried once more.
    for (int attempt = 0;; ++attempt) {
        if (!reopenIfClosed(why))
            break;
        if (!begin(why)) {
            if (!alive() && attempt == 0)
                continue;
            break;
        }
        if (storeBatch(batch, why) && commit(why))
            return true;
        rollback();
        // Only closes a lost connection; a connection that still answers is left open.
        alive(); // closes a lost connection, for the next call to open again
        break;
    }
    error =
        QStringLiteral("storing %1 reports in %2: %3").arg(batch.size()).arg(m_url.display(), why);
    return false;
}

// Writes `rows` in chunks of RowsPerStatement rows each. eachResult, when given, sees every row
// that a chunk's RETURNING gives back. With 3 columns a row reads "(?, ?, ?)".
bool ReportDatabase::writeRows(const RowsStatement& statement, const QList<QVariantList>& rows,
                               const std::function<void(const QSqlQuery&)>& eachResult,
                               QString& error)
{
    const QString row =
        u'(' + QStringLiteral("?, ").repeated(statement.columns - 1) + QStringLiteral("?)");
    const auto prepare = [&](QSqlQuery& q, qsizetype count) {
        const QString text = QLatin1String(statement.head) + QStringList(count, row).join(u',') +
                             QLatin1String(statement.tail);
        if (q.prepare(text))
            return true;
        error = queryError(q);
        return false;
    };
    QSqlQuery full(m_db);
    // The full statement is prepared once and used again for every full chunk. Only a shorter last
    // chunk needs its own: 250 rows run as 100 and 100 through `full`, then 50 through `rest`.
    if (rows.size() >= RowsPerStatement && !prepare(full, RowsPerStatement))
        return false;
    for (qsizetype start = 0; start < rows.size(); start += RowsPerStatement) {
        const qsizetype count = std::min<qsizetype>(RowsPerStatement, rows.size() - start);
        QSqlQuery rest(m_db);
        if (count < RowsPerStatement && !prepare(rest, count))
            return false;
        QSqlQuery& q = count < RowsPerStatement ? rest : full;
        for (qsizetype i = start; i < start + count; ++i) {
            for (const QVariant& value : rows[i])
                q.addBindValue(value);
        }
        // Every chunk runs inside the caller's transaction, so a failing chunk rolls back every
        // chunk before it too.
        if (!exec(q, error)) {
            // Ended while the statements are still prepared, so that PostgreSQL can free them
            // (it refuses to inside a failed transaction).
            rollback();
            return false;
        }
        // Results are read right after each exec, before the query is reused for the next chunk.
        while (eachResult && q.next())
            eachResult(q);
    }
    return true;
}

// The order of writes follows the foreign keys: problems first, whose RETURNING ids the report,
// user, day and description rows all refer to.
bool ReportDatabase::storeBatch(const QList<ReceivedReport>& batch, QString& error)
{
    BatchTotals totals = sumUp(batch);

    QList<QVariantList> rows;
    for (auto it = totals.problems.cbegin(); it != totals.problems.cend(); ++it) {
        const ProblemTotal& p = it.value();
        rows.append({it.key(), p.application, keyOf({p.application}), p.module, p.className,
                     p.procedure, p.count, p.firstSeen, p.lastSeen, p.lastDescription});
    }
    const auto takeId = [&](const QSqlQuery& q) {
        // RETURNING gives the problem_key with each id, so ids are matched by key, not by row
        // order.
        totals.problems[q.value(0).toString()].id = q.value(1).toLongLong();
    };
    if (!writeRows(ProblemUpsert, rows, takeId, error))
        return false;
    // Each problem in the batch was written and should have an id back; a problem still at 0 stops
    // the batch before any row could point at id 0.
    for (const ProblemTotal& p : std::as_const(totals.problems)) {
        if (p.id == 0) {
            error = QStringLiteral("no id for the problem %1/%2").arg(p.application, p.procedure);
            return false;
        }
    }
    const auto idOf = [&](const QString& key) { return totals.problems[key].id; };

    rows.clear();
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const ReceivedReport& r = batch[i];
        rows.append({idOf(totals.problemOfReport[i]), r.receivedAt.toMSecsSinceEpoch(),
                     dayKey(r.receivedAt.toLocalTime().date()), storable(r.peer),
                     r.raw.isNull() ? QByteArray("", 0) : r.raw, r.complete, storable(r.sentAt),
                     storable(r.user), storable(r.description)});
    }
    if (!writeRows(ReportInsert, rows, {}, error))
        return false;

    // The user and description maps have the same shape, so one helper makes the rows for both.
    const auto laterRows = [&](const QMap<std::pair<QString, QString>, LaterTotal>& map) {
        QList<QVariantList> list;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            list.append({idOf(it.key().first), it.key().second, it.value().text, it.value().count,
                         it.value().lastSeen});
        return list;
    };
    if (!writeRows(UserUpsert, laterRows(totals.users), {}, error))
        return false;

    rows.clear();
    for (auto it = totals.days.cbegin(); it != totals.days.cend(); ++it)
        rows.append({idOf(it.key().first), it.key().second, it.value()});
    if (!writeRows(DayUpsert, rows, {}, error))
        return false;

    // The last write; its result is the result of the whole batch.
    return writeRows(DescriptionUpsert, laterRows(totals.descriptions), {}, error);
}

// At most two tries. When read fails and alive() finds the connection working, the query itself
// failed and the error is returned at once. Otherwise alive() has closed the connection and the
// second try reopens it.
template <typename T, typename Read> Answer<T> ReportDatabase::ask(const char* what, Read read)
{
    Answer<T> answer;
    for (int attempt = 0; attempt < 2; ++attempt) {
        QString why;
        if (!reopenIfClosed(why)) {
            answer.error = QStringLiteral("%1: %2").arg(QLatin1String(what), why);
            return answer;
        }
        if (read(answer.value, why)) {
            answer.error.clear();
            return answer;
        }
        // Results that the failed try had partly read are dropped, so a caller never gets half an
        // answer alongside an error.
        answer.value = T{};
        answer.error = QStringLiteral("%1: %2").arg(QLatin1String(what), why);
        if (alive())
            break; // the query itself failed: asking again would not help
    }
    return answer;
}

namespace {

// Values are bound in order to the "?" markers of `text`.
bool run(QSqlQuery& q, const QString& text, const QVariantList& values, QString& error)
{
    if (!q.prepare(text)) {
        error = queryError(q);
        return false;
    }
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec()) {
        error = queryError(q);
        return false;
    }
    return true;
}

} // namespace

// Reports the total number of problems under the filter, then one page of them.
Answer<ProblemPage> ReportDatabase::problems(const ProblemFilter& filter)
{
    return ask<ProblemPage>("reading problems", [&](ProblemPage& page, QString& error) {
        const FilterSql f = filterSql(filter);
        QSqlQuery q(m_db);
        if (!run(q, QStringLiteral("SELECT COUNT(*) FROM ") + f.from + f.where, f.values, error) ||
            !q.next())
            return false;
        page.total = q.value(0).toLongLong();
        // The last_seen and id ties give a fixed order, so pages at later offsets neither repeat
        // nor skip rows.
        const QString order = filter.order == ProblemFilter::Order::Count
                                  ? f.count + QStringLiteral(" DESC, p.last_seen DESC, p.id DESC")
                                  : QStringLiteral("p.last_seen DESC, p.id DESC");
        QVariantList values = f.values;
        // Appended after the filter's values to match the LIMIT and OFFSET markers at the end of
        // the statement.
        values << bounded(filter.limit, MaxPageRows) << std::max(filter.offset, 0);
        if (!run(q,
                 QStringLiteral("SELECT ") + ProblemColumns.arg(f.count) +
                     QStringLiteral(" FROM ") + f.from + f.where + QStringLiteral(" ORDER BY ") +
                     order + QStringLiteral(" LIMIT ? OFFSET ?"),
                 values, error))
            return false;
        while (q.next())
            page.rows.append(problemRow(q));
        return true;
    });
}

// An unknown id gives an empty optional and no error.
Answer<std::optional<ProblemRow>> ReportDatabase::problem(qint64 id)
{
    return ask<std::optional<ProblemRow>>("reading a problem", [&](std::optional<ProblemRow>& row,
                                                                   QString& error) {
        QSqlQuery q(m_db);
        if (!run(q,
                 QStringLiteral("SELECT ") + ProblemColumns.arg(QLatin1String("p.report_count")) +
                     QStringLiteral(" FROM problems p WHERE p.id = ?"),
                 {id}, error))
            return false;
        if (q.next())
            row = problemRow(q);
        return true;
    });
}

// The total comes from the problem's stored report_count, not from counting rows. An unknown
// problem gives an empty page without an error.
Answer<ReportPage> ReportDatabase::reports(qint64 problemId, int offset, int limit)
{
    return ask<ReportPage>("reading reports", [&](ReportPage& page, QString& error) {
        QSqlQuery q(m_db);
        if (!run(q, QStringLiteral("SELECT report_count FROM problems WHERE id = ?"), {problemId},
                 error))
            return false;
        if (!q.next())
            return true;
        page.total = q.value(0).toLongLong();
        if (!run(q,
                 QStringLiteral("SELECT id, sent_at, user_name, description, peer, received_at, "
                                "complete FROM reports WHERE problem_id = ? "
                                "ORDER BY id DESC LIMIT ? OFFSET ?"),
                 {problemId, bounded(limit, MaxPageRows), std::max(offset, 0)}, error))
            return false;
        while (q.next()) {
            ReportRow row;
            row.id = q.value(0).toLongLong();
            row.sentAt = q.value(1).toString();
            row.user = q.value(2).toString();
            row.description = q.value(3).toString();
            row.peer = q.value(4).toString();
            row.receivedAt = utc(q.value(5));
            row.complete = q.value(6).toBool();
            page.rows.append(row);
        }
        return true;
    });
}

// The most frequent descriptions come first, and among equal counts the most recent.
Answer<QList<Variation>> ReportDatabase::variations(qint64 problemId, int limit)
{
    return ask<QList<Variation>>("reading variations", [&](QList<Variation>& list, QString& error) {
        QSqlQuery q(m_db);
        if (!run(q,
                 QStringLiteral("SELECT description, report_count, last_seen "
                                "FROM problem_descriptions WHERE problem_id = ? "
                                "ORDER BY report_count DESC, last_seen DESC LIMIT ?"),
                 {problemId, bounded(limit, MaxPageRows)}, error))
            return false;
        while (q.next())
            list.append(Variation{q.value(0).toString(), q.value(1).toLongLong(), utc(q.value(2))});
        return true;
    });
}

// Returns one entry for every day from `from` to `to`, with 0 on days without reports.
Answer<QList<DayCount>> ReportDatabase::reportsPerDay(const ProblemFilter& filter,
                                                      std::optional<qint64> problemId, QDate from,
                                                      QDate to)
{
    if (!from.isValid() || !to.isValid() || from.daysTo(to) >= MaxChartDays) {
        Answer<QList<DayCount>> bad;
        bad.error = QStringLiteral("reports per day: the range must be two days at most %1 days "
                                   "apart")
                        .arg(MaxChartDays);
        return bad;
    }
    return ask<QList<DayCount>>("reading reports per day", [&](QList<DayCount>& list,
                                                               QString& error) {
        QDate first = from;
        QDate last = to;
        QString text;
        QVariantList values;
        // A single problem's chart uses only that problem's days; the filter is not applied.
        if (problemId) {
            text = QStringLiteral("SELECT arrival_day, report_count FROM problem_days "
                                  "WHERE problem_id = ? AND arrival_day BETWEEN ? AND ?");
            values << *problemId;
        } else {
            // The database is asked only about days that lie in both the chart's range and the
            // filter's.
            if (filter.from.isValid())
                first = std::max(first, filter.from);
            if (filter.to.isValid())
                last = std::min(last, filter.to);
            ProblemFilter kept = filter;
            // The date part is dropped from the filter so that filterSql does not add its own
            // problem_days join; the days are limited here by BETWEEN.
            kept.from = kept.to = QDate();
            const FilterSql f = filterSql(kept);
            const QString where =
                f.where.isEmpty() ? QStringLiteral(" WHERE ") : f.where + QStringLiteral(" AND ");
            text = QStringLiteral("SELECT d.arrival_day, CAST(SUM(d.report_count) AS BIGINT) "
                                  "FROM problem_days d") +
                   (f.where.isEmpty() ? QString()
                                      : QStringLiteral(" JOIN problems p ON p.id = d.problem_id")) +
                   where + QStringLiteral("d.arrival_day BETWEEN ? AND ? GROUP BY d.arrival_day");
            values = f.values;
        }
        values << dayKey(first) << dayKey(last);
        QMap<int, qint64> counts;
        // When the filter's range and the chart's do not overlap, no query runs and every day
        // shows 0.
        if (first <= last) {
            QSqlQuery q(m_db);
            if (!run(q, text, values, error))
                return false;
            while (q.next())
                counts.insert(q.value(0).toInt(), q.value(1).toLongLong());
        }
        // Days outside the filter's range, or without reports, read 0 from `counts`.
        for (QDate day = from; day <= to; day = day.addDays(1))
            list.append(DayCount{day, counts.value(dayKey(day))});
        return true;
    });
}

// Lists every application that has a problem, sorted the same way on both backends.
Answer<QStringList> ReportDatabase::applications()
{
    return ask<QStringList>("reading applications", [&](QStringList& list, QString& error) {
        QSqlQuery q(m_db);
        if (!run(q, QStringLiteral("SELECT DISTINCT application FROM problems"), {}, error))
            return false;
        while (q.next())
            list.append(q.value(0).toString());
        // Sorted here, not by the database, so both backends give one order.
        std::sort(list.begin(), list.end(), [](const QString& a, const QString& b) {
            // Case-folded first, with case-sensitive ties: "beta", "alpha" and "Alpha" sort as
            // "Alpha", "alpha", "beta".
            const int folded = a.compare(b, Qt::CaseInsensitive);
            return folded != 0 ? folded < 0 : a < b;
        });
        return true;
    });
}

// Sums the problems' stored counts rather than counting the rows in reports.
Answer<qint64> ReportDatabase::reportCount()
{
    return ask<qint64>("counting reports", [&](qint64& count, QString& error) {
        QSqlQuery q(m_db);
        // COALESCE gives 0 for an empty table, where SUM would give NULL, and CAST makes both
        // backends return an integer.
        if (!run(q,
                 QStringLiteral("SELECT CAST(COALESCE(SUM(report_count), 0) AS BIGINT) "
                                "FROM problems"),
                 {}, error) ||
            !q.next())
            return false;
        count = q.value(0).toLongLong();
        return true;
    });
}

// The bytes exactly as they were stored; an unknown report id gives an empty optional and no
// error.
Answer<std::optional<QByteArray>> ReportDatabase::rawReport(qint64 reportId)
{
    return ask<std::optional<QByteArray>>(
        "reading a report", [&](std::optional<QByteArray>& raw, QString& error) {
            QSqlQuery q(m_db);
            if (!run(q, QStringLiteral("SELECT raw FROM reports WHERE id = ?"), {reportId}, error))
                return false;
            if (q.next())
                raw = q.value(0).toByteArray();
            return true;
        });
}

} // namespace halvorn
