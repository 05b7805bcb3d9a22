#pragma once
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace halvorn {

// A report's problem: the reports of one application, module, class and procedure.
struct ProblemRow
{
    qint64 id = 0;
    QString application;
    QString module;
    QString className;
    QString procedure;
    qint64 count = 0;        // reports (in the filter's date range, when it has one)
    qint64 users = 0;        // distinct user names among all its reports
    QDateTime firstSeen;     // arrival of its first report, UTC
    QDateTime lastSeen;      // arrival of its latest report, UTC
    QString lastDescription; // the description of its latest report
};

struct ProblemFilter
{
    enum class Order { Recent, Count };
    QString application;         // exact; empty = any
    QString user;                // exact; empty = any: problems this user has reported
    QDate from;                  // arrival day (server's local time), inclusive; null = open
    QDate to;                    // inclusive; null = open
    Order order = Order::Recent; // Recent: last_seen descending; Count: count descending
    int offset = 0;
    int limit = 50;
};

struct ProblemPage
{
    QList<ProblemRow> rows;
    qint64 total = 0; // problems matching the filter, all pages
};

struct ReportRow
{
    qint64 id = 0;
    QString sentAt;
    QString user;
    QString description;
    QString peer;
    QDateTime receivedAt; // UTC
    bool complete = true;
};

struct ReportPage
{
    QList<ReportRow> rows; // newest first
    qint64 total = 0;
};

// One distinct description of a problem.
struct Variation
{
    QString description;
    qint64 count = 0;
    QDateTime lastSeen;
};

struct DayCount
{
    QDate day; // arrival day, server's local time
    qint64 count = 0;
};

// A query's answer, or why there is none (the database is unreachable, say).
template <typename T> struct Answer
{
    T value{};
    QString error;
    bool ok() const { return error.isEmpty(); }
};

// What the web page asks of the stored reports. Every call is bounded by the page size it is
// given; none reads a problem's reports whole.
class ReportQueries
{
public:
    virtual ~ReportQueries() = default;
    virtual Answer<ProblemPage> problems(const ProblemFilter& filter) = 0;
    virtual Answer<std::optional<ProblemRow>> problem(qint64 id) = 0;
    virtual Answer<ReportPage> reports(qint64 problemId, int offset, int limit) = 0;
    // The most frequent descriptions first.
    virtual Answer<QList<Variation>> variations(qint64 problemId, int limit) = 0;
    // Reports per arrival day from `from` to `to` inclusive, every day present (0 included),
    // for one problem or (problemId empty) for the problems the filter matches.
    virtual Answer<QList<DayCount>> reportsPerDay(const ProblemFilter& filter,
                                                  std::optional<qint64> problemId, QDate from,
                                                  QDate to) = 0;
    virtual Answer<QStringList> applications() = 0; // every application, sorted
    virtual Answer<qint64> reportCount() = 0;
};

} // namespace halvorn
