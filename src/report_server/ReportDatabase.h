#pragma once
#include "report_server/DatabaseUrl.h"
#include "report_server/ReportQueries.h"
#include "report_server/ReportWriter.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

class QSqlQuery;

namespace halvorn {

namespace detail {
struct RowsStatement;
}

// The stored reports, in SQLite or PostgreSQL through one Qt SQL connection of its own.
//
// Each report is one row of `reports`; its problem (application, module, class, procedure)
// one row of `problems`, and the page's questions are answered from aggregates that every
// batch updates in its own transaction (per problem and user, per problem and arrival day,
// per problem and description), so no page reads a problem's reports whole. The arrival day
// is the day of `receivedAt` in the server's local time.
//
// One instance is used from the thread that opened it, and only from it (a Qt SQL connection
// belongs to its thread): the server opens one for its writer and one for the page.
//
// Text fields are stored with U+0000 replaced by U+FFFD (PostgreSQL text cannot hold it);
// the raw bytes are stored exactly.
//
// With a date range, reportsPerDay() counts the reports that arrived in both that range and
// [from, to], as ProblemRow::count does.
class ReportDatabase final : public ReportWriter, public ReportQueries
{
public:
    // The schema version this program creates and migrates to.
    static int schemaVersion();

    // Connects to `url` (see DatabaseUrl), creating a SQLite file and its folder (mode 0750)
    // when missing, and creates or migrates the schema. nullptr with `error` for the log when
    // the URL is malformed, the database unreachable or its schema newer than this program's.
    // `connectionName` names this instance's Qt SQL connection; it must be unused.
    static std::unique_ptr<ReportDatabase> open(const QString& url, const QString& connectionName,
                                                QString& error);
    ~ReportDatabase() override;
    ReportDatabase(const ReportDatabase&) = delete;
    ReportDatabase& operator=(const ReportDatabase&) = delete;

    // ReportWriter. A connection found lost (the server restarted) is opened again by this
    // call or the next one, so the caller's retry recovers.
    bool store(const QList<ReceivedReport>& batch, QString& error) override;

    // ReportQueries. A query that fails on a lost connection opens it again and is asked
    // once more.
    Answer<ProblemPage> problems(const ProblemFilter& filter) override;
    Answer<std::optional<ProblemRow>> problem(qint64 id) override;
    Answer<ReportPage> reports(qint64 problemId, int offset, int limit) override;
    Answer<QList<Variation>> variations(qint64 problemId, int limit) override;
    Answer<QList<DayCount>> reportsPerDay(const ProblemFilter& filter,
                                          std::optional<qint64> problemId, QDate from,
                                          QDate to) override;
    Answer<QStringList> applications() override;
    Answer<qint64> reportCount() override;

    // The bytes of one report exactly as received; an empty optional when there is no such
    // report.
    Answer<std::optional<QByteArray>> rawReport(qint64 reportId);

    DatabaseUrl::Backend backend() const { return m_url.backend; }
    QString connectionName() const { return m_connectionName; }

private:
    ReportDatabase(DatabaseUrl url, QString connectionName);

    bool connect(QString& error);
    bool configure(QString& error);
    bool migrate(QString& error);
    bool begin(QString& error);
    void rollback();
    bool commit(QString& error);
    // True when the connection still answers; otherwise it is closed, to be opened again.
    bool alive();
    bool reopenIfClosed(QString& error);
    bool storeBatch(const QList<ReceivedReport>& batch, QString& error);
    // Runs `statement` over `rows` a chunk at a time, handing each returned row to eachResult.
    bool writeRows(const detail::RowsStatement& statement, const QList<QVariantList>& rows,
                   const std::function<void(const QSqlQuery&)>& eachResult, QString& error);
    bool exec(QSqlQuery& query, QString& error);
    QString sql(QString text) const;
    template <typename T, typename Read> Answer<T> ask(const char* what, Read read);

    DatabaseUrl m_url;
    QString m_connectionName;
    QSqlDatabase m_db;
    bool m_inTransaction = false;
};

} // namespace halvorn
