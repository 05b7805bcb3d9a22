/*
 * Runs a ReportWeb server on loopback and checks its HTML pages, JSON and CSV API, health answer,
 * token sign-in and connection bounds through real HTTP requests and raw sockets. FakeQueries
 * answers the server's storage queries from in-memory rows that fillFixture sets. It also records
 * each filter, day range and offset/limit pair it receives, so a test can check both what reached
 * the queries and what the page showed. The WebTest fixture fills those rows in SetUp, and each
 * test must call start() before send(), get() or post(), because they build URLs from the port of
 * the server start() creates. Because the server runs on the test thread, every reply is awaited
 * through QSignalSpy::wait, which runs the event loop both sides need; ChartSpan and CsvCell call
 * DayChart::span and csvCell directly with no server.
 */
#include "report_server/ReportWeb.h"
#include "report_server/DayChart.h"
#include "report_server/WebExport.h"
#include "support/FakeTime.h"
#include "support/Recorders.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QUrl>

#include <gmock/gmock.h>

#include <algorithm>

namespace halvorn {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Builds a UTC moment so fixture times do not depend on the machine's zone; tests that check shown
// times convert to local time themselves, as the pages do.
QDateTime utc(int y, int m, int d, int h, int min)
{
    return QDateTime(QDate(y, m, d), QTime(h, min), Qt::UTC);
}

// A row of a table of cases prints as its name.
template <typename Case>
requires requires(const Case& c)
{
    // The constraint admits only types whose name member converts to std::string, so this overload
    // matches every case struct below and nothing else; gtest finds it by argument lookup in this
    // namespace and prints a failing case by its name instead of its raw bytes.
    std::string(c.name);
}
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// One string that holds markup, apostrophes, an ampersand and double quotes, so a single fixture
// value checks HTML escaping, raw JSON text and CSV quote doubling; it is problem 2's latest
// description, its newest report's text and its most frequent variation.
const QString ScriptText = QStringLiteral("<script>alert('x')</script> & \"aspas\"");

// Stored reports as the web page sees them, with every query it receives kept for the test.
// problems() filters by application, orders and pages like the storage does; the other
// filter fields are only recorded.
class FakeQueries final : public ReportQueries
{
public:
    // Source for problems(), problem() and applications(); requests read it at each call, so a
    // test may change it after start() and the next request sees the change.
    QList<ProblemRow> problemRows;
    // Keyed by problem id; value() gives an empty list for an id with no entry, so reports() for
    // an unknown problem answers an empty page with total 0.
    QMap<qint64, QList<ReportRow>> reportRows;
    // Keyed by problem id like reportRows; variations() cuts each list to the limit it is asked
    // for.
    QMap<qint64, QList<Variation>> variationRows;
    // Report counts by day; a day missing from the map counts 0 in reportsPerDay, which is why
    // most chart bars have a zero count.
    QMap<QDate, qint64> perDay;
    // The total that reportCount() answers; the overview prints it as the number of reports
    // received.
    qint64 storedReports = 0;
    // Each query's answer() compares against the literal name that query passes, so an entry here
    // must spell that name exactly, as the DatabaseDown cases do.
    QSet<QString> failing; // names of the queries that answer with a database error

    // Every filter problems() received, in order; tests read first() or last() to pick the request
    // they mean, and clear it when earlier requests should not count.
    QList<ProblemFilter> problemCalls;
    // One reportsPerDay call as received: the overview passes no problemId, a problem page passes
    // its own id, and from and to are the chart's inclusive day range.
    struct DayCall
    {
        ProblemFilter filter;
        std::optional<qint64> problemId;
        QDate from;
        QDate to;
    };
    // Cleared by tests that make several requests and expect exactly one chart query per page.
    QList<DayCall> dayCalls;
    // Tests compare the whole list against expected pairs, so any extra or missing reports() call
    // fails the paging checks.
    QList<std::pair<int, int>> reportCalls; // offset, limit

    // Every query ends here: a name listed in failing turns the result into an empty T with an
    // error text, and any other call answers the value with an empty error. The caller has already
    // recorded its call, so a failing test still sees what was asked, and the host in the text
    // lets DatabaseDown check that the reason reaches the log but not the answer.
    template <typename T> Answer<T> answer(const char* name, T value)
    {
        if (failing.contains(QLatin1String(name)))
            return {T{}, QStringLiteral("connection to db.internal:5432 refused")};
        return {std::move(value), QString()};
    }

    // Filters only by application, where an empty one means any; user and dates are recorded but
    // ignored. It then orders by latest sighting or by count, both descending, and cuts the page
    // while reporting the total from before the cut. Example: 120 rows with counts 1 to 120 by
    // count, offset 50 and limit 50, give the rows with counts 70 down to 21 and a total of 120.
    Answer<ProblemPage> problems(const ProblemFilter& filter) override
    {
        problemCalls << filter;
        QList<ProblemRow> rows;
        for (const ProblemRow& p : problemRows) {
            if (filter.application.isEmpty() || p.application == filter.application)
                rows << p;
        }
        // stable_sort keeps fixture order between rows with equal keys, so the listed order of
        // ties is predictable.
        std::stable_sort(rows.begin(), rows.end(), [&](const ProblemRow& a, const ProblemRow& b) {
            return filter.order == ProblemFilter::Order::Count ? a.count > b.count
                                                               : a.lastSeen > b.lastSeen;
        });
        // mid past the end returns an empty list, so a page beyond the last lists nothing while
        // the total stays the full filtered count.
        return answer("problems", ProblemPage{rows.mid(filter.offset, filter.limit), rows.size()});
    }
    // Linear search by id; an unknown id yields an empty optional, and the NotFound cases expect
    // the server to answer that with 404 and make no further queries.
    Answer<std::optional<ProblemRow>> problem(qint64 id) override
    {
        std::optional<ProblemRow> found;
        for (const ProblemRow& p : problemRows) {
            if (p.id == id)
                found = p;
        }
        return answer("problem", found);
    }
    // Records offset and limit before answering, so a failing reports() still shows the paging
    // asked; the total is the problem's whole list, not the page.
    Answer<ReportPage> reports(qint64 problemId, int offset, int limit) override
    {
        reportCalls << std::pair{offset, limit};
        const QList<ReportRow> all = reportRows.value(problemId);
        return answer("reports", ReportPage{all.mid(offset, limit), all.size()});
    }
    // Takes the first limit variations of the problem; unlike the other queries it keeps no record
    // of its calls.
    Answer<QList<Variation>> variations(qint64 problemId, int limit) override
    {
        return answer("variations", variationRows.value(problemId).mid(0, limit));
    }
    // Answers one DayCount for each day from from to to inclusive, so the number of days returned
    // equals the bar count the Chart cases expect; when from is after to the loop never runs and
    // the list is empty.
    Answer<QList<DayCount>> reportsPerDay(const ProblemFilter& filter,
                                          std::optional<qint64> problemId, QDate from,
                                          QDate to) override
    {
        dayCalls << DayCall{filter, problemId, from, to};
        QList<DayCount> days;
        for (QDate d = from; d <= to; d = d.addDays(1))
            days << DayCount{d, perDay.value(d)};
        return answer("reportsPerDay", days);
    }
    // Collects distinct application names in first-seen order, then sorts them, which is why the
    // overview's select lists them alphabetically whatever the fixture order.
    Answer<QStringList> applications() override
    {
        QStringList names;
        for (const ProblemRow& p : problemRows) {
            if (!names.contains(p.application))
                names << p.application;
        }
        names.sort();
        return answer("applications", names);
    }
    // Can fail by name like the other queries, and the overview then answers 503.
    Answer<qint64> reportCount() override { return answer("reportCount", storedReports); }
};

// Three problems: 1 is the most recent, 2 the most frequent (its latest description is
// markup), 3 has accented names and a description a spreadsheet would run.
void fillFixture(FakeQueries& q)
{
    // Fields follow ProblemRow's order as the JSON test shows it: id, application, module, class,
    // procedure, count, users, first seen, last seen, last description. Problem 1 has the latest
    // last sighting, 2 the highest count, and 3 has accented names and a description starting with
    // = that contains a comma.
    q.problemRows = {
        {1, "Vorlan", "modMain", "frmSend", "Ligar", 5, 2, utc(2026, 12, 1, 8, 0),
         utc(2026, 12, 9, 10, 15), "Sem ligação ao router"},
        {2, "Mendwell", "modReport", "General", "Report", 12, 1, utc(2026, 11, 20, 9, 30),
         utc(2026, 12, 8, 17, 45), ScriptText},
        {3, "Vorlanset", "modControls", "frmMain", "Gravação", 1, 1, utc(2026, 12, 5, 11, 0),
         utc(2026, 12, 5, 11, 0), "=SOMA(A1:A9), disse o João"},
    };
    // Report 22 is the newest and the only one with complete false, so exactly one report is
    // marked as cut; the peers are an IPv4 address and a bracketed IPv6 one, and the newest
    // report's text is the script string.
    q.reportRows[2] = {
        {22, "2026-12-08 17:45:00", "joão", ScriptText, "127.0.0.1:40100", utc(2026, 12, 8, 17, 45),
         false},
        {21, "2026-12-01 09:00:00", "joão", "Erro 5 na secção", "[::1]:40200",
         utc(2026, 12, 1, 9, 0), true},
    };
    // Two variations with counts 7 and 5; the problem page shows each text with its count in the
    // next cell.
    q.variationRows[2] = {{ScriptText, 7, utc(2026, 12, 8, 17, 45)},
                          {"Erro 5 na secção", 5, utc(2026, 12, 1, 9, 0)}};
    // Three days with reports; 4 is the largest count, so an overview chart span that contains
    // that day tops its axis at 4.
    q.perDay = {{QDate(2026, 12, 1), 2}, {QDate(2026, 12, 5), 1}, {QDate(2026, 12, 9), 4}};
    // The overview prints this total, 18, regardless of how many rows are listed.
    q.storedReports = 18;
}

// A cookie jar that keeps nothing: each request carries exactly the cookies a test gives it.
class NoCookies final : public QNetworkCookieJar
{
public:
    // Refusing every cookie stops a Set-Cookie from a sign-in from being sent with later requests
    // on the same manager, so each Access case controls its own credentials.
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// What a finished QNetworkReply carried, copied out so the reply can be deleted; status stays 0
// when no HTTP answer arrived.
struct Reply
{
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // Lower-cased on copy so tests look headers up by lower-case name whatever case the server
    // wrote.
    QMap<QByteArray, QByteArray> headers; // lower-case names
    QString text() const { return QString::fromUtf8(body); }
};

using Headers = QList<std::pair<QByteArray, QByteArray>>;

// Owns the fake queries, the status, log and clock the server reads, and one network manager
// shared by every request of a test.
class WebTest : public ::testing::Test
{
protected:
    // Rows are filled before any start(), so a test can change them between SetUp and start() or
    // after it; the manager takes ownership of the jar.
    void SetUp() override
    {
        fillFixture(queries);
        // With no proxy, a proxy configured in the environment cannot intercept the loopback
        // requests.
        m_net.setProxy(QNetworkProxy::NoProxy);
        m_net.setCookieJar(new NoCookies);
    }

    // Starts the server on a loopback port the system picks.
    void start(const QString& token = QString(), const BoundedTcpServer::Bounds& bounds = {})
    {
        // The status lambda reads the fixture field at each call, so a test that sets status
        // before or after start() is seen by the server.
        web = std::make_unique<ReportWeb>(
            queries, [this] { return status; }, token);
        web->setClock(&clock);
        web->setLog(&log);
        web->setConnectionBounds(bounds);
        // Port 0 lets the system choose a free port; the server's own error text is printed if
        // listening fails.
        ASSERT_TRUE(web->listen(QHostAddress::LocalHost, 0)) << web->errorString().toStdString();
        ASSERT_NE(web->port(), 0);
    }

    // Builds the URL from the server's live port, so start() must have run first; the path may
    // carry a query string, which is appended as it stands.
    Reply send(const QByteArray& verb, const QString& pathAndQuery, const Headers& headers = {},
               const QByteArray& body = {})
    {
        QNetworkRequest request(
            QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(web->port()).arg(pathAndQuery)));
        // Manual redirects keep a 303 as the answer, so tests can read its status, Location and
        // Set-Cookie instead of the page it leads to.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        for (const auto& [name, value] : headers)
            request.setRawHeader(name, value);
        // Only POST sends a body; any other verb is sent as GET.
        QNetworkReply* reply = verb == "POST" ? m_net.post(request, body) : m_net.get(request);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // Waiting is skipped when the reply is already finished, since its finished signal would
        // not fire again and the wait would time out.
        if (!reply->isFinished()) {
            EXPECT_TRUE(finished.wait(10000)) << "no answer for " << pathAndQuery.toStdString();
        }
        Reply r;
        // The attribute is empty when no HTTP answer came, and toInt() then gives 0.
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        r.body = reply->readAll();
        r.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        r.error = reply->error();
        // Lower-case names let tests look headers up as x-total-count or set-cookie however the
        // server spelled them.
        for (const auto& [name, value] : reply->rawHeaderPairs())
            r.headers[name.toLower()] = value;
        // deleteLater frees the reply on a later event-loop turn, after its data has been copied
        // out.
        reply->deleteLater();
        return r;
    }
    Reply get(const QString& path, const Headers& headers = {})
    {
        return send("GET", path, headers);
    }
    Reply post(const QString& path, const QByteArray& form)
    {
        // Declares the body as an urlencoded form, as a browser's sign-in form would send it.
        return send("POST", path, {{"Content-Type", "application/x-www-form-urlencoded"}}, form);
    }

    // The problem ids the overview lists, in its order.
    static QList<qint64> listedIds(const QString& html)
    {
        QList<qint64> ids;
        // Matches only links that open a table cell, so the back link and pagination links are
        // never counted as listed problems; ids come out in page order.
        static const QRegularExpression link(QStringLiteral("<td><a href=\"/problems/(\\d+)\">"));
        for (auto it = link.globalMatch(html); it.hasNext();)
            ids << it.next().captured(1).toLongLong();
        return ids;
    }

    // The href of the link with this text, entities undone.
    static QString linkTo(const QString& html, const QString& text)
    {
        // The link text is escaped so arrows and other characters match literally; the first
        // matching link wins, and an absent link yields an empty string.
        const QRegularExpression link(QStringLiteral("<a href=\"([^\"]*)\">") +
                                      QRegularExpression::escape(text) + QStringLiteral("</a>"));
        QString href = link.match(html).captured(1);
        // Only &amp; is undone, which is all the query strings in these tests need before being
        // requested again.
        return href.replace(QLatin1String("&amp;"), QLatin1String("&"));
    }

    FakeQueries queries;
    ServerStatus status;
    // Collects the server's log lines; tests search it for database reasons and connection-bound
    // messages.
    test::RecordingLog log;
    // A fixed local noon; its date is the today the overview's open chart ends on, so chart ranges
    // do not depend on when the test runs.
    test::FakeTime clock{QDateTime(QDate(2026, 12, 10), QTime(12, 0))};
    std::unique_ptr<ReportWeb> web;

private:
    // Shared by every request of a test, with the cookie jar that keeps nothing.
    QNetworkAccessManager m_net;
};

// --- The overview: orders and filters reach the queries, and the page lists what comes back.

struct OverviewCase
{
    const char* name;
    const char* query;
    ProblemFilter expected; // as problems() should receive it
    // Problem ids in the order listedIds finds them on the page.
    QList<qint64> listed;
};

// Runs each OverviewCase through the full server fixture.
class Overview : public WebTest, public ::testing::WithParamInterface<OverviewCase>
{
};

// Fixes limit at 50, the overview's page size, so expected filters differ only in the fields a
// case sets.
ProblemFilter filterOf(QString application, QString user, QDate from, QDate to,
                       ProblemFilter::Order order = ProblemFilter::Order::Recent, int offset = 0)
{
    ProblemFilter f;
    f.application = std::move(application);
    f.user = std::move(user);
    f.from = from;
    f.to = to;
    f.order = order;
    f.offset = offset;
    f.limit = 50;
    return f;
}

// Checks both sides for each case: the filter problems() received field by field, and the ids the
// page listed from FakeQueries' answer.
TEST_P(Overview, AsksForTheFilterAndListsTheAnswer)
{
    const OverviewCase& c = GetParam();
    start();
    // The case's query is appended to the root path, so an empty query requests the bare overview.
    const Reply r = get(QStringLiteral("/") + QLatin1String(c.query));
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    EXPECT_EQ(r.contentType, "text/html; charset=utf-8");
    // Exactly one problems() call per page load, so the page never asks twice or skips the list.
    ASSERT_EQ(queries.problemCalls.size(), 1);
    const ProblemFilter& got = queries.problemCalls.first();
    EXPECT_EQ(got.application, c.expected.application);
    EXPECT_EQ(got.user, c.expected.user);
    EXPECT_EQ(got.from, c.expected.from);
    EXPECT_EQ(got.to, c.expected.to);
    EXPECT_EQ(got.order, c.expected.order);
    EXPECT_EQ(got.offset, c.expected.offset);
    EXPECT_EQ(got.limit, c.expected.limit);
    EXPECT_EQ(listedIds(r.text()), c.listed);
    // The chart counts the same problems.
    ASSERT_EQ(queries.dayCalls.size(), 1);
    EXPECT_EQ(queries.dayCalls.first().filter.application, c.expected.application);
    EXPECT_EQ(queries.dayCalls.first().filter.user, c.expected.user);
    // The overview's chart counts all problems under the filter, so it names no single problem.
    EXPECT_FALSE(queries.dayCalls.first().problemId.has_value());
}

using Order = ProblemFilter::Order;
// Pages are 50 rows, so page 3 asks offset 100 and lists nothing from three rows; a literal plus
// encoded as %2B stays a plus while a bare + becomes a space; empty parameters mean no filter; in
// the last case only the application filter narrows the list, since FakeQueries ignores user and
// dates.
INSTANTIATE_TEST_SUITE_P(
    Cases, Overview,
    ::testing::Values(
        OverviewCase{"no_filter_most_recent_first", "", filterOf({}, {}, {}, {}), {1, 2, 3}},
        OverviewCase{"recent_named", "?ordem=recentes", filterOf({}, {}, {}, {}), {1, 2, 3}},
        OverviewCase{
            "by_count", "?ordem=ocorrencias", filterOf({}, {}, {}, {}, Order::Count), {2, 1, 3}},
        OverviewCase{"application", "?aplicacao=Vorlan", filterOf("Vorlan", {}, {}, {}), {1}},
        OverviewCase{"empty_application_is_any",
                     "?aplicacao=&utilizador=",
                     filterOf({}, {}, {}, {}),
                     {1, 2, 3}},
        // A form writes a space as "+"; ã comes percent-encoded in UTF-8.
        OverviewCase{"user_from_a_form",
                     "?utilizador=jo%C3%A3o+silva",
                     filterOf({}, QStringLiteral("jo\u00e3o silva"), {}, {}),
                     {1, 2, 3}},
        OverviewCase{
            "user_with_plus_sign", "?utilizador=a%2Bb", filterOf({}, "a+b", {}, {}), {1, 2, 3}},
        OverviewCase{"date_range",
                     "?de=2026-12-01&ate=2026-12-05",
                     filterOf({}, {}, QDate(2026, 12, 1), QDate(2026, 12, 5)),
                     {1, 2, 3}},
        OverviewCase{"one_day",
                     "?de=2026-12-05&ate=2026-12-05",
                     filterOf({}, {}, QDate(2026, 12, 5), QDate(2026, 12, 5)),
                     {1, 2, 3}},
        OverviewCase{"page_three", "?pagina=3", filterOf({}, {}, {}, {}, Order::Recent, 100), {}},
        OverviewCase{
            "everything",
            "?aplicacao=Mendwell&utilizador=ana&de=2026-11-01&ate=2026-"
            "12-31&ordem=ocorrencias&pagina=1",
            filterOf("Mendwell", "ana", QDate(2026, 11, 1), QDate(2026, 12, 31), Order::Count),
            {2}}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks the overview's fixed parts: language and charset, table headings, the stored total, the
// page count, the application select and local times.
TEST_F(WebTest, OverviewShowsTheProblemsAndTheirFigures)
{
    start();
    // The fixture holds a script description, so the check for no script below also shows it was
    // escaped.
    const Reply r = get("/");
    ASSERT_EQ(r.status, 200);
    const QString html = r.text();
    EXPECT_THAT(html.toStdString(), HasSubstr("<html lang=\"pt\">"));
    EXPECT_THAT(html.toStdString(), HasSubstr("<meta charset=\"utf-8\">"));
    EXPECT_THAT(html.toStdString(), Not(HasSubstr("<script")));
    for (const char* heading : {"Aplicação", "Módulo", "Classe", "Procedimento", "Ocorrências",
                                "Utilizadores", "Primeira vez", "Última vez"})
        EXPECT_TRUE(html.contains(QStringLiteral(">%1</th>").arg(QString::fromUtf8(heading))))
            << heading;
    // The total comes from reportCount(), 18, not from the three listed rows.
    EXPECT_TRUE(html.contains(QStringLiteral("18 relatórios recebidos")));
    EXPECT_TRUE(html.contains(QStringLiteral("Gravação"))); // UTF-8 intact
    EXPECT_TRUE(html.contains(QStringLiteral("Sem ligação ao router")));
    EXPECT_TRUE(html.contains(QStringLiteral("Página 1 de 1")));
    // The application select comes from applications(), sorted.
    EXPECT_TRUE(html.contains(QStringLiteral("<option value=\"\" selected>Todas</option>"
                                             "<option value=\"Mendwell\">Mendwell</option>"
                                             "<option value=\"Vorlan\">Vorlan</option>"
                                             "<option value=\"Vorlanset\">Vorlanset</option>")));
    // Times in the server's local time.
    const QString lastSeen = QDateTime(utc(2026, 12, 9, 10, 15))
                                 .toLocalTime()
                                 .toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    // The expected time is computed with the machine's own zone, so the check holds wherever the
    // test runs.
    EXPECT_TRUE(html.contains(QStringLiteral("<td>") + lastSeen + QStringLiteral("</td>")));
}

TEST_F(WebTest, OverviewSaysWhenThereIsNothing)
{
    // With no rows and a zero total the page must show its empty message instead of a table.
    queries.problemRows.clear();
    queries.storedReports = 0;
    start();
    const Reply r = get("/");
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(r.text().contains(QStringLiteral("Sem problemas registados")));
    // No problem links at all, not even an empty row with a link.
    EXPECT_TRUE(listedIds(r.text()).isEmpty());
}

TEST_F(WebTest, OverviewShowsTheReceivingSideNotice)
{
    // Not accepting with 7 held reports must produce the notice that names that count.
    status.accepting = false;
    status.heldReports = 7;
    start();
    const Reply r = get("/");
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(r.text().contains(QStringLiteral("suspensa até que os 7 relatórios")));
}

// Every link of a filtered page keeps the filter; following them asks for the same problems.
TEST_F(WebTest, PaginationAndOrderLinksKeepTheFilter)
{
    queries.problemRows.clear();
    // 120 problems with count i and last sighting i seconds after a common start, so ordering by
    // count and by recency agree, and 120 rows make 3 pages of 50.
    for (int i = 1; i <= 120; ++i) {
        queries.problemRows << ProblemRow{i,
                                          "Vorlan",
                                          "m",
                                          "c",
                                          QStringLiteral("p%1").arg(i),
                                          i,
                                          1,
                                          utc(2026, 12, 1, 0, 0),
                                          utc(2026, 12, 1, 0, 0).addSecs(i),
                                          "d"};
    }
    start();
    // The user value holds an encoded ampersand and space; links must keep them encoded or the
    // ampersand would split the filter into a new parameter.
    const QString query = QStringLiteral("aplicacao=Vorlan&utilizador=ana%26b%20c&de=2026-12-01&"
                                         "ate=2026-12-09&ordem=ocorrencias");
    const Reply r = get(QStringLiteral("/?") + query + QStringLiteral("&pagina=2"));
    ASSERT_EQ(r.status, 200);
    const QString html = r.text();
    // 120 rows over pages of 50 give 3 pages, and the request asked for the second.
    EXPECT_TRUE(html.contains(QStringLiteral("Página 2 de 3")));
    EXPECT_EQ(listedIds(html).size(), 50);
    // By count descending, offset 50 starts at the row with count 70.
    EXPECT_EQ(listedIds(html).first(), 70); // by count, the second 50
    // The next link is the same filter with the page set to 3.
    EXPECT_EQ(linkTo(html, QStringLiteral("Seguinte \u2192")),
              QStringLiteral("/?") + query + QStringLiteral("&pagina=3"));
    // The previous link to page 1 drops the page parameter entirely instead of writing page 1.
    EXPECT_EQ(linkTo(html, QStringLiteral("\u2190 Anterior")), QStringLiteral("/?") + query);
    // The recent-order link keeps the filter but drops both the order, since recent is the
    // default, and the page, so it starts again at page 1.
    EXPECT_EQ(linkTo(html, QStringLiteral("Mais recentes")),
              QStringLiteral("/?aplicacao=Vorlan&utilizador=ana%26b%20c&de=2026-12-01&"
                             "ate=2026-12-09"));
    // The form shows the filter too.
    EXPECT_TRUE(html.contains(QStringLiteral("name=\"utilizador\" value=\"ana&amp;b c\"")));
    // The form shows the filter with entities for the ampersand, and the select marks the filtered
    // application.
    EXPECT_TRUE(html.contains(QStringLiteral("<option value=\"Vorlan\" selected>")));

    // The filter of the page-2 request, before any link is followed.
    const ProblemFilter asked = queries.problemCalls.last();
    for (const QString& text :
         {QStringLiteral("Seguinte \u2192"), QStringLiteral("\u2190 Anterior"),
          QStringLiteral("Mais recentes")}) {
        // Each link is requested as found, so each adds one problems() call to compare with the
        // original filter.
        ASSERT_EQ(get(linkTo(html, text)).status, 200) << text.toStdString();
        const ProblemFilter& followed = queries.problemCalls.last();
        EXPECT_EQ(followed.application, asked.application) << text.toStdString();
        // The user comes back decoded, with its ampersand and space intact, after the round trip
        // through the link.
        EXPECT_EQ(followed.user, QStringLiteral("ana&b c")) << text.toStdString();
        EXPECT_EQ(followed.from, asked.from) << text.toStdString();
        EXPECT_EQ(followed.to, asked.to) << text.toStdString();
    }
    // The last link followed is the recent-order one, so the last call uses the recent order.
    EXPECT_EQ(queries.problemCalls.last().order, ProblemFilter::Order::Recent);
    // The second call comes from following the next link: page 3 by count, offset (3 − 1) × 50 =
    // 100.
    EXPECT_EQ(queries.problemCalls[1].offset, 100);
    EXPECT_EQ(queries.problemCalls[1].order, ProblemFilter::Order::Count);
}

// --- The problem page.

TEST_F(WebTest, ProblemPageShowsIdentityDescriptionsAndReports)
{
    start();
    const Reply r = get("/problems/2");
    ASSERT_EQ(r.status, 200);
    const QString html = r.text();
    // Identity fields appear as term and value pairs, problem 2's fields from the fixture.
    EXPECT_TRUE(html.contains(QStringLiteral("<dt>Aplicação</dt><dd>Mendwell</dd>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<dt>Módulo</dt><dd>modReport</dd>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<dt>Classe</dt><dd>General</dd>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<dt>Procedimento</dt><dd>Report</dd>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<dt>Ocorrências</dt><dd>12</dd>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<dt>Utilizadores</dt><dd>1</dd>")));
    // Shown times are local, so expectations convert the fixture's UTC moments the same way.
    const auto local = [](const QDateTime& t) {
        return t.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    };
    EXPECT_TRUE(html.contains(
        QStringLiteral("<dt>Primeira vez</dt><dd>%1</dd>").arg(local(utc(2026, 11, 20, 9, 30)))));
    EXPECT_TRUE(html.contains(
        QStringLiteral("<dt>Última vez</dt><dd>%1</dd>").arg(local(utc(2026, 12, 8, 17, 45)))));
    // Descriptions with their counts.
    EXPECT_TRUE(html.contains(QStringLiteral("Erro 5 na secção</td><td class=\"n\">5</td>")));
    // Reports newest first, the cut one marked, with peer and arrival.
    const qsizetype newest = html.indexOf(QStringLiteral("127.0.0.1:40100"));
    // Newest-first order is checked by where each report's peer first appears in the text.
    const qsizetype older = html.indexOf(QStringLiteral("[::1]:40200"));
    ASSERT_GE(newest, 0);
    EXPECT_GT(older, newest);
    // Exactly one report has complete false, so exactly one is marked as cut.
    EXPECT_EQ(html.count(QStringLiteral(">incompleto</span>")), 1);
    // The sent time is shown as the report stored it, text as is, followed by the user.
    EXPECT_TRUE(html.contains(QStringLiteral("<td>2026-12-08 17:45:00</td><td>joão</td>")));
    EXPECT_TRUE(html.contains(local(utc(2026, 12, 1, 9, 0))));
    // The heading counts all of the problem's reports.
    EXPECT_TRUE(html.contains(QStringLiteral("Relatórios (2)")));
    EXPECT_EQ(linkTo(html, QStringLiteral("\u2190 Problemas")), QStringLiteral("/"));
    // The problem page draws its own chart.
    EXPECT_TRUE(html.contains(QStringLiteral("<svg")));
}

// A problem's chart runs from its first report to its last, over 30 days at least and
// 366 at most.
TEST_F(WebTest, ProblemChartSpansItsReports)
{
    // The chart ends on the local date of the problem's last report, not on the clock's today.
    const QDate last = utc(2026, 12, 8, 17, 45).toLocalTime().date();
    // Index 2 is problem 3, the one requested below.
    queries.problemRows[2].lastSeen = utc(2026, 12, 8, 17, 45);
    // A first report under 30 days before the last still gives 30 days, from last − 29; one some
    // months back is used as is; one years back is cut to last − 365, 366 days in all.
    const struct
    {
        QDateTime firstSeen;
        QDate from;
    } cases[] = {
        {utc(2026, 11, 20, 9, 30), last.addDays(-29)},
        {utc(2026, 3, 1, 12, 0), utc(2026, 3, 1, 12, 0).toLocalTime().date()},
        {utc(2019, 3, 1, 12, 0), last.addDays(-365)},
    };
    // The server is started once and the row edited between requests; each request reads the rows
    // anew.
    start();
    for (const auto& c : cases) {
        queries.problemRows[2].firstSeen = c.firstSeen;
        // Cleared so each case sees exactly its own chart query.
        queries.dayCalls.clear();
        ASSERT_EQ(get("/problems/3").status, 200);
        ASSERT_EQ(queries.dayCalls.size(), 1);
        // The problem page passes its id, unlike the overview.
        EXPECT_EQ(queries.dayCalls[0].problemId, std::optional<qint64>(3));
        EXPECT_EQ(queries.dayCalls[0].from, c.from) << c.firstSeen.toString().toStdString();
        EXPECT_EQ(queries.dayCalls[0].to, last);
    }
}

TEST_F(WebTest, ProblemPageReportsArePaged)
{
    // 60 reports for problem 1, ids 100 down to 41, fill one page of 50 and a second of 10 whose
    // last text is r59.
    for (int i = 0; i < 60; ++i)
        queries.reportRows[1] << ReportRow{
            100 - i,       "2026-12-09 10:00",      "ana", QStringLiteral("r%1").arg(i),
            "127.0.0.1:1", utc(2026, 12, 9, 10, 0), true};
    start();
    const Reply first = get("/problems/1");
    ASSERT_EQ(first.status, 200);
    EXPECT_TRUE(first.text().contains(QStringLiteral("Página 1 de 2")));
    // The next link carries only the page, since a problem page has no other filter.
    EXPECT_EQ(linkTo(first.text(), QStringLiteral("Seguinte \u2192")),
              QStringLiteral("/problems/1?pagina=2"));
    const Reply second = get("/problems/1?pagina=2");
    ASSERT_EQ(second.status, 200);
    EXPECT_TRUE(second.text().contains(QStringLiteral("Página 2 de 2")));
    EXPECT_TRUE(second.text().contains(QStringLiteral(">r59<")));
    // Page n asks offset (n − 1) × 50 with limit 50: 0 and then 50.
    EXPECT_EQ(queries.reportCalls, (QList<std::pair<int, int>>{{0, 50}, {50, 50}}));
}

struct NotFoundCase
{
    const char* name;
    const char* path;
    const char* text; // for a page
};

class NotFound : public WebTest, public ::testing::WithParamInterface<NotFoundCase>
{
};

// Each unknown path must answer 404 before any list or report query runs.
TEST_P(NotFound, AnswersNotFound)
{
    const NotFoundCase& c = GetParam();
    start();
    const Reply r = get(QString::fromLatin1(c.path));
    EXPECT_EQ(r.status, 404);
    // API paths answer JSON, pages answer HTML with a message; the text field is empty for API
    // cases and goes unused there.
    if (QByteArray(c.path).startsWith("/api/"))
        EXPECT_EQ(r.contentType, "application/json");
    else
        EXPECT_TRUE(r.text().contains(QString::fromUtf8(c.text))) << r.body.toStdString();
    // An unknown problem stops at the problem() lookup, so reports() is never called.
    EXPECT_TRUE(queries.reportCalls.isEmpty());
    EXPECT_TRUE(queries.problemCalls.isEmpty());
}

// A trailing slash with no id and a path below a problem count as unknown pages, not as bad
// parameters.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotFound,
    ::testing::Values(NotFoundCase{"unknown_problem", "/problems/99", "Problema não encontrado"},
                      NotFoundCase{"unknown_problem_reports", "/api/problems/99/reports", ""},
                      NotFoundCase{"unknown_page", "/relatorios", "Página não encontrada"},
                      NotFoundCase{"below_a_problem", "/problems/2/mais", "Página não encontrada"},
                      NotFoundCase{"problems_without_id", "/problems/", "Página não encontrada"},
                      NotFoundCase{"unknown_api", "/api/problemas", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Text from the database is shown as text.

TEST_F(WebTest, MarkupFromTheDatabaseIsEscaped)
{
    // Index 1 is problem 2; markup in its application name must be escaped in the select and on
    // the problem page alike.
    queries.problemRows[1].application = "Mendwell <b>&</b>";
    start();
    // Angle brackets, apostrophes, ampersands and double quotes all become entities, the
    // apostrophe as &#39;.
    const QString escaped =
        QStringLiteral("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;aspas&quot;");
    // Both the overview and the problem page show problem 2's description, so each must escape it.
    for (const char* path : {"/", "/problems/2"}) {
        const QString html = get(QString::fromLatin1(path)).text();
        EXPECT_TRUE(html.contains(escaped)) << path;
        EXPECT_FALSE(html.contains(QStringLiteral("<script"))) << path;
        EXPECT_FALSE(html.contains(QStringLiteral("<b>&</b>"))) << path;
    }
    const QString overview = get("/").text();
    // Escaped both inside the option's value attribute and in its visible text.
    EXPECT_TRUE(overview.contains(QStringLiteral(
        "<option value=\"Mendwell &lt;b&gt;&amp;&lt;/b&gt;\">Mendwell &lt;b&gt;&amp;&lt;/b&gt;")));
}

// --- The chart.

struct SpanCase
{
    const char* name;
    QDate from, to, today;
    QDate wantFrom, wantTo;
};

// Calls DayChart::span directly with an explicit today, so it needs no server and no clock.
class ChartSpan : public ::testing::TestWithParam<SpanCase>
{
};

TEST_P(ChartSpan, CoversTheAskedDaysWithinTheBound)
{
    const SpanCase& c = GetParam();
    // The span the overview chart would cover for these filter dates on that today.
    const DayChart::Span s = DayChart::span(c.from, c.to, c.today);
    EXPECT_EQ(s.from, c.wantFrom);
    EXPECT_EQ(s.to, c.wantTo);
}

// The same day as the fixture clock, so the span cases agree with the Chart cases.
const QDate Today(2026, 12, 10);
// With neither end the span is the 30 days ending today; with only from it runs to today; with
// only to, the 30 days ending there; a span of exactly 366 days is kept; a longer one keeps its
// last 366; a from after today collapses to today alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChartSpan,
    ::testing::Values(
        SpanCase{"open_last_30_days", {}, {}, Today, QDate(2026, 11, 11), Today},
        SpanCase{
            "from_only_runs_to_today", QDate(2026, 12, 1), {}, Today, QDate(2026, 12, 1), Today},
        SpanCase{"to_only_30_days_before",
                 {},
                 QDate(2026, 6, 30),
                 Today,
                 QDate(2026, 6, 1),
                 QDate(2026, 6, 30)},
        SpanCase{"range", QDate(2026, 3, 1), QDate(2026, 3, 3), Today, QDate(2026, 3, 1),
                 QDate(2026, 3, 3)},
        SpanCase{"exactly_366_days", QDate(2025, 12, 10), Today, Today, QDate(2025, 12, 10), Today},
        SpanCase{"longer_keeps_last_366", QDate(2020, 1, 1), Today, Today, QDate(2025, 12, 10),
                 Today},
        SpanCase{"from_in_the_future", QDate(2027, 1, 1), {}, Today, Today, Today}),
    [](const auto& info) { return std::string(info.param.name); });

struct ChartCase
{
    const char* name;
    const char* query;
    QDate from, to; // the days reportsPerDay is asked for
    // One bar per day in the span, days with no reports included.
    int bars;
};

class Chart : public WebTest, public ::testing::WithParamInterface<ChartCase>
{
};

// Checks both the days asked of reportsPerDay and the SVG drawn from the answer.
TEST_P(Chart, DrawsABarPerDayWithTheCounts)
{
    const ChartCase& c = GetParam();
    start();
    const Reply r = get(QStringLiteral("/") + QLatin1String(c.query));
    ASSERT_EQ(r.status, 200);
    ASSERT_EQ(queries.dayCalls.size(), 1);
    EXPECT_EQ(queries.dayCalls[0].from, c.from);
    EXPECT_EQ(queries.dayCalls[0].to, c.to);
    const QString html = r.text();
    // The SVG is cut out of the page, so bar and label counts ignore the rest of the HTML.
    const qsizetype begin = html.indexOf(QStringLiteral("<svg"));
    const qsizetype end = html.indexOf(QStringLiteral("</svg>"));
    ASSERT_GE(begin, 0);
    ASSERT_GT(end, begin);
    const QString svg = html.mid(begin, end - begin);
    EXPECT_EQ(svg.count(QStringLiteral("<rect class=\"barra\"")), c.bars);
    // The accessible label names the span's first day in day/month/year form.
    EXPECT_TRUE(svg.contains(QStringLiteral("role=\"img\" aria-label=\"Relatórios por dia de %1 a ")
                                 .arg(c.from.toString(QStringLiteral("dd/MM/yyyy")))));
    EXPECT_TRUE(svg.contains(QStringLiteral("<title>Relatórios por dia")));
    // Date labels at both ends; counts on the axis and in each bar's title.
    EXPECT_TRUE(svg.contains(QStringLiteral(">%1</text>").arg(c.from.toString("dd/MM/yyyy"))));
    EXPECT_TRUE(svg.contains(QStringLiteral(">%1</text>").arg(c.to.toString("dd/MM/yyyy"))));
    // Only spans that include the fixture day with 4 reports expect its bar title, and 4, the
    // largest count, as the top axis label.
    if (c.from <= QDate(2026, 12, 9) && c.to >= QDate(2026, 12, 9)) {
        EXPECT_TRUE(svg.contains(QStringLiteral("<title>09/12/2026: 4</title>")));
        EXPECT_TRUE(svg.contains(QStringLiteral("text-anchor=\"end\">4</text>")));
    }
    // The axis always shows 0 at its base, even when every count is zero.
    EXPECT_TRUE(svg.contains(QStringLiteral("text-anchor=\"end\">0</text>")));
}

// A request from over a decade back is cut to the 366 days ending on its to date, and 366 bars are
// drawn.
INSTANTIATE_TEST_SUITE_P(
    Cases, Chart,
    ::testing::Values(ChartCase{"last_30_days", "", QDate(2026, 11, 11), QDate(2026, 12, 10), 30},
                      ChartCase{"filter_range", "?de=2026-12-01&ate=2026-12-09", QDate(2026, 12, 1),
                                QDate(2026, 12, 9), 9},
                      ChartCase{"one_day", "?de=2026-12-09&ate=2026-12-09", QDate(2026, 12, 9),
                                QDate(2026, 12, 9), 1},
                      ChartCase{"bounded", "?de=2015-01-01&ate=2026-12-10", QDate(2025, 12, 10),
                                QDate(2026, 12, 10), 366}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The API.

TEST_F(WebTest, ApiListsProblemsAsJson)
{
    start();
    // The API takes English parameter names; order=count is the count order.
    const Reply r = get("/api/problems?order=count");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.contentType, "application/json");
    // The total of matching problems travels in a header, since the body is a bare array.
    EXPECT_EQ(r.headers.value("x-total-count"), "3");
    const QJsonArray rows = QJsonDocument::fromJson(r.body).array();
    ASSERT_EQ(rows.size(), 3);
    // Times are UTC in ISO form with milliseconds and Z, unlike the pages' local time, and the
    // description is raw text with no HTML escaping.
    EXPECT_EQ(rows[0].toObject(), (QJsonObject{{"id", 2},
                                               {"application", "Mendwell"},
                                               {"module", "modReport"},
                                               {"class", "General"},
                                               {"procedure", "Report"},
                                               {"count", 12},
                                               {"users", 1},
                                               {"first_seen", "2026-11-20T09:30:00.000Z"},
                                               {"last_seen", "2026-12-08T17:45:00.000Z"},
                                               {"last_description", ScriptText}}));
    EXPECT_EQ(rows[1].toObject().value("id").toInt(), 1);
    EXPECT_EQ(rows[2].toObject().value("procedure").toString(), QStringLiteral("Gravação"));
}

struct ApiFilterCase
{
    const char* name;
    const char* query;
    ProblemFilter expected;
};

class ApiFilter : public WebTest, public ::testing::WithParamInterface<ApiFilterCase>
{
};

// Checks that API parameters reach problems() as the same filter the pages build.
TEST_P(ApiFilter, ReadsTheParameters)
{
    const ApiFilterCase& c = GetParam();
    start();
    ASSERT_EQ(get(QStringLiteral("/api/problems") + QLatin1String(c.query)).status, 200);
    ASSERT_EQ(queries.problemCalls.size(), 1);
    const ProblemFilter& got = queries.problemCalls.first();
    EXPECT_EQ(got.application, c.expected.application);
    EXPECT_EQ(got.user, c.expected.user);
    EXPECT_EQ(got.from, c.expected.from);
    EXPECT_EQ(got.to, c.expected.to);
    EXPECT_EQ(got.order, c.expected.order);
    EXPECT_EQ(got.offset, c.expected.offset);
    EXPECT_EQ(got.limit, c.expected.limit);
}

// Overrides offset and limit of a filterOf result, whose limit is fixed at 50.
ProblemFilter paged(ProblemFilter f, int offset, int limit)
{
    f.offset = offset;
    f.limit = limit;
    return f;
}

// Page 3 with per_page 10 asks offset 20; the Portuguese names are accepted too, with page 2 of
// the default 50 giving offset 50; per_page 1000 is the largest accepted, so page 2 asks offset
// 1000.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApiFilter,
    ::testing::Values(ApiFilterCase{"defaults", "", filterOf({}, {}, {}, {})},
                      ApiFilterCase{
                          "english_names",
                          "?application=Vorlan&user=ana&from=2026-12-01&to=2026-12-09&order=count&"
                          "page=3&per_page=10",
                          paged(filterOf("Vorlan", "ana", QDate(2026, 12, 1), QDate(2026, 12, 9),
                                         Order::Count),
                                20, 10)},
                      ApiFilterCase{"portuguese_names",
                                    "?aplicacao=Vorlan&utilizador=ana&de=2026-12-01&ate=2026-12-09&"
                                    "ordem=ocorrencias&pagina=2",
                                    filterOf("Vorlan", "ana", QDate(2026, 12, 1),
                                             QDate(2026, 12, 9), Order::Count, 50)},
                      ApiFilterCase{"most_rows", "?per_page=1000&page=2",
                                    paged(filterOf({}, {}, {}, {}), 1000, 1000)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebTest, ApiListsReportsAsJson)
{
    start();
    // per_page 1 limits the answer to one report while the header still gives the full total.
    const Reply r = get("/api/problems/2/reports?per_page=1");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.value("x-total-count"), "2");
    // The first page of one report asks offset 0 and limit 1.
    EXPECT_EQ(queries.reportCalls, (QList<std::pair<int, int>>{{0, 1}}));
    const QJsonArray rows = QJsonDocument::fromJson(r.body).array();
    ASSERT_EQ(rows.size(), 1);
    // Report fields under English keys, with complete false as a JSON boolean.
    EXPECT_EQ(rows[0].toObject(), (QJsonObject{{"id", 22},
                                               {"sent_at", "2026-12-08 17:45:00"},
                                               {"user", QStringLiteral("joão")},
                                               {"description", ScriptText},
                                               {"peer", "127.0.0.1:40100"},
                                               {"received_at", "2026-12-08T17:45:00.000Z"},
                                               {"complete", false}}));
}

TEST_F(WebTest, ApiGivesCsvWithAHeaderRow)
{
    start();
    // The CSV form of the list, by count, so problem 2 comes first.
    const Reply problems = get("/api/problems?format=csv&order=count");
    ASSERT_EQ(problems.status, 200);
    EXPECT_EQ(problems.contentType, "text/csv; charset=utf-8");
    const QStringList lines = problems.text().split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 5); // header, three rows, the empty piece after the last CR LF
    EXPECT_EQ(lines[0], QStringLiteral("id,application,module,class,procedure,count,users,"
                                       "first_seen,last_seen,last_description"));
    // The first data row: the description is quoted because it holds double quotes, each doubled;
    // its markup is left as is, since CSV is not HTML.
    EXPECT_EQ(lines[1], QStringLiteral("2,Mendwell,modReport,General,Report,12,1,"
                                       "2026-11-20T09:30:00.000Z,2026-12-08T17:45:00.000Z,"
                                       "\"<script>alert('x')</script> & \"\"aspas\"\"\""));
    // The third row's description starts with =, so it gains a leading apostrophe, and is quoted
    // because it contains a comma.
    EXPECT_EQ(lines[3], QStringLiteral("3,Vorlanset,modControls,frmMain,Gravação,1,1,"
                                       "2026-12-05T11:00:00.000Z,2026-12-05T11:00:00.000Z,"
                                       "\"'=SOMA(A1:A9), disse o João\""));
    // Every row, the last included, ends with CR LF.
    EXPECT_EQ(lines[4], QString());

    const Reply reports = get("/api/problems/2/reports?format=csv");
    ASSERT_EQ(reports.status, 200);
    EXPECT_EQ(reports.contentType, "text/csv; charset=utf-8");
    // The reports CSV starts with its own header and then the newest report, 22.
    EXPECT_TRUE(reports.text().startsWith(
        QStringLiteral("id,sent_at,user,description,peer,received_at,complete\r\n22,")));
    // Fields with no comma, quote or leading sign stay bare, and complete prints as true.
    EXPECT_TRUE(reports.text().contains(
        QStringLiteral("21,2026-12-01 09:00:00,joão,Erro 5 na secção,[::1]:40200,"
                       "2026-12-01T09:00:00.000Z,true\r\n")));
}

struct CellCase
{
    const char* name;
    QString text;
    QString cell;
};

class CsvCell : public ::testing::TestWithParam<CellCase>
{
};

TEST_P(CsvCell, QuotesAndNeutralisesFormulas)
{
    // Checks csvCell on its own, without a server.
    EXPECT_EQ(csvCell(GetParam().text), GetParam().cell);
}

// A cell is quoted when it holds a comma, a double quote, a line feed or a carriage return, with
// quotes doubled; one starting with =, +, -, @ or a tab gets an apostrophe first; a sign inside
// the text is left alone; when both apply the apostrophe goes inside the quotes.
INSTANTIATE_TEST_SUITE_P(
    Cases, CsvCell,
    ::testing::Values(CellCase{"plain", "Sem rede", "Sem rede"}, CellCase{"empty", "", ""},
                      CellCase{"comma", "a,b", "\"a,b\""},
                      CellCase{"quote", "diz \"olá\"", "\"diz \"\"olá\"\"\""},
                      CellCase{"line_break", "linha 1\nlinha 2", "\"linha 1\nlinha 2\""},
                      CellCase{"carriage_return_inside", "a\rb", "\"a\rb\""},
                      CellCase{"equals", "=1+1", "'=1+1"}, CellCase{"plus", "+351", "'+351"},
                      CellCase{"minus", "-2", "'-2"}, CellCase{"at", "@SUM(A1)", "'@SUM(A1)"},
                      CellCase{"tab_first", "\tx", "'\tx"},
                      CellCase{"formula_with_comma", "=A1,B1", "\"'=A1,B1\""},
                      CellCase{"sign_inside_is_text", "a=b", "a=b"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Bad parameters are refused with 400, never answered with a guess.

struct BadCase
{
    const char* name;
    const char* path;
    bool api;
};

class BadParameters : public WebTest, public ::testing::WithParamInterface<BadCase>
{
};

// Each bad parameter must be refused with 400 before any query runs.
TEST_P(BadParameters, AreRefused)
{
    const BadCase& c = GetParam();
    start();
    const Reply r = get(QString::fromLatin1(c.path));
    EXPECT_EQ(r.status, 400);
    // API paths answer JSON with a non-empty error field; pages answer an HTML page with the
    // invalid-request message.
    if (c.api) {
        EXPECT_EQ(r.contentType, "application/json");
        EXPECT_FALSE(QJsonDocument::fromJson(r.body).object().value("error").toString().isEmpty());
    } else {
        EXPECT_EQ(r.contentType, "text/html; charset=utf-8");
        EXPECT_TRUE(r.text().contains(QStringLiteral("Pedido inválido")));
    }
    // Refused before any query, so neither the list nor the reports were asked.
    EXPECT_TRUE(queries.problemCalls.isEmpty());
    EXPECT_TRUE(queries.reportCalls.isEmpty());
}

// Dates must be zero-padded year-month-day and real calendar days, with from not after to; pages
// start at 1 and a page number too large is refused; orders and formats must be known; problem ids
// must be positive and fit in a qint64; per_page runs from 1 to 1000.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadParameters,
    ::testing::Values(BadCase{"date_not_a_date", "/?de=ontem", false},
                      BadCase{"month_13", "/?de=2026-13-01", false},
                      BadCase{"february_30", "/?ate=2026-02-30", false},
                      BadCase{"short_date", "/?de=2026-1-5", false},
                      BadCase{"from_after_to", "/?de=2026-12-05&ate=2026-12-01", false},
                      BadCase{"negative_page", "/?pagina=-1", false},
                      BadCase{"page_zero", "/?pagina=0", false},
                      BadCase{"page_letters", "/?pagina=dois", false},
                      BadCase{"page_too_big", "/?pagina=99999999999", false},
                      BadCase{"unknown_order", "/?ordem=nome", false},
                      BadCase{"problem_letters", "/problems/abc", false},
                      BadCase{"problem_negative", "/problems/-1", false},
                      BadCase{"problem_zero", "/problems/0", false},
                      BadCase{"problem_too_long", "/problems/123456789012345678901", false},
                      BadCase{"problem_page_negative", "/problems/1?pagina=-1", false},
                      BadCase{"api_date", "/api/problems?from=2026-12-1x", true},
                      BadCase{"api_page", "/api/problems?page=-1", true},
                      BadCase{"api_per_page_over", "/api/problems?per_page=1001", true},
                      BadCase{"api_per_page_zero", "/api/problems?per_page=0", true},
                      BadCase{"api_order", "/api/problems?order=name", true},
                      BadCase{"api_format", "/api/problems?format=xml", true},
                      BadCase{"api_report_id_letters", "/api/problems/abc/reports", true},
                      BadCase{"api_report_page", "/api/problems/1/reports?page=0", true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- A database error: 503, a plain page or JSON, and the reason stays in the log.

struct DownCase
{
    const char* name;
    const char* query; // the one that fails
    const char* path;
    bool api;
};

class DatabaseDown : public WebTest, public ::testing::WithParamInterface<DownCase>
{
};

TEST_P(DatabaseDown, AnswersServiceUnavailable)
{
    const DownCase& c = GetParam();
    // The named query fails with a database error; all others answer normally.
    queries.failing << QString::fromLatin1(c.query);
    start();
    const Reply r = get(QString::fromLatin1(c.path));
    EXPECT_EQ(r.status, 503);
    // The reason (it may name hosts and accounts) goes to the log, not to the answer.
    EXPECT_FALSE(r.text().contains(QStringLiteral("db.internal")));
    // The full reason must reach the log instead.
    EXPECT_TRUE(log.contains(QStringLiteral("db.internal:5432 refused")));
    if (c.api) {
        EXPECT_EQ(r.contentType, "application/json");
        EXPECT_EQ(QJsonDocument::fromJson(r.body).object().value("error").toString(),
                  QStringLiteral("Base de dados indisponível"));
    } else {
        EXPECT_TRUE(r.text().contains(QStringLiteral("<h1>Base de dados indisponível</h1>")));
    }
}

// Each query used by a path fails in turn, so a page that needs four queries answers 503 whichever
// fails; a failing problem() lookup on the reports path gives 503, not 404.
INSTANTIATE_TEST_SUITE_P(
    Cases, DatabaseDown,
    ::testing::Values(DownCase{"overview_problems", "problems", "/", false},
                      DownCase{"overview_applications", "applications", "/", false},
                      DownCase{"overview_count", "reportCount", "/", false},
                      DownCase{"overview_chart", "reportsPerDay", "/", false},
                      DownCase{"problem_lookup", "problem", "/problems/2", false},
                      DownCase{"problem_reports", "reports", "/problems/2", false},
                      DownCase{"problem_variations", "variations", "/problems/2", false},
                      DownCase{"problem_chart", "reportsPerDay", "/problems/2", false},
                      DownCase{"api_problems", "problems", "/api/problems", true},
                      DownCase{"api_problems_csv", "problems", "/api/problems?format=csv", true},
                      DownCase{"api_lookup", "problem", "/api/problems/2/reports", true},
                      DownCase{"api_reports", "reports", "/api/problems/2/reports", true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- /health.

struct HealthCase
{
    const char* name;
    // Filled positionally: database up, an error text, held reports, accepting; the error text
    // never appears in the expected body.
    ServerStatus status;
    int code;
    QJsonObject body;
};

class Health : public WebTest, public ::testing::WithParamInterface<HealthCase>
{
};

TEST_P(Health, ReportsTheReceivingSide)
{
    const HealthCase& c = GetParam();
    status = c.status;
    // A token is set so the case also shows /health needs no credentials.
    start(QStringLiteral("segredo")); // open even with a token
    const Reply r = get("/health");
    EXPECT_EQ(r.status, c.code);
    EXPECT_EQ(r.contentType, "application/json");
    EXPECT_EQ(QJsonDocument::fromJson(r.body).object(), c.body);
}

// Healthy means database up and accepting, answered with 200; a database that is down or a
// receiver that is not accepting both give 503 with status degraded, and the body reports the held
// count either way.
INSTANTIATE_TEST_SUITE_P(Cases, Health,
                         ::testing::Values(HealthCase{"healthy",
                                                      {true, {}, 0, true},
                                                      200,
                                                      {{"status", "ok"},
                                                       {"database", "ok"},
                                                       {"held_reports", 0},
                                                       {"accepting", true}}},
                                           HealthCase{"database_down",
                                                      {false, "refused", 3, true},
                                                      503,
                                                      {{"status", "degraded"},
                                                       {"database", "unavailable"},
                                                       {"held_reports", 3},
                                                       {"accepting", true}}},
                                           HealthCase{"not_accepting",
                                                      {true, {}, 5000, false},
                                                      503,
                                                      {{"status", "degraded"},
                                                       {"database", "ok"},
                                                       {"held_reports", 5000},
                                                       {"accepting", false}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Access with and without the token.

const QString Token = QStringLiteral("chave-secreta-42");

// WrongCookie sends the token itself as the session cookie's value, which must not count as signed
// in.
enum class Credential { None, Bearer, WrongBearer, Cookie, WrongCookie };

struct AccessCase
{
    const char* name;
    bool withToken;
    const char* path;
    Credential credential;
    int code;
};

class Access : public WebTest, public ::testing::WithParamInterface<AccessCase>
{
protected:
    // The cookie a sign-in sets, as a browser would send it back.
    QByteArray signIn()
    {
        // Signs in through the form with the token percent-encoded in the field the server reads.
        const Reply r = post("/login", "chave=" + QUrl::toPercentEncoding(Token));
        EXPECT_EQ(r.status, 303);
        const QByteArray setCookie = r.headers.value("set-cookie");
        // Keeps only name=value before the first semicolon, dropping the cookie's attributes as a
        // browser would when sending it back.
        return setCookie.left(setCookie.indexOf(';'));
    }
};

TEST_P(Access, NeedsTheTokenWhenThereIsOne)
{
    const AccessCase& c = GetParam();
    // An empty token opens every path with no credential at all.
    start(c.withToken ? Token : QString());
    Headers headers;
    switch (c.credential) {
    case Credential::None:
        break;
    case Credential::Bearer:
        headers << std::pair{QByteArray("Authorization"), "Bearer " + Token.toUtf8()};
        break;
    case Credential::WrongBearer:
        headers << std::pair{QByteArray("Authorization"), QByteArray("Bearer chave-secreta-43")};
        break;
    case Credential::Cookie:
        // Another cookie comes first, so the session cookie must be found among several.
        headers << std::pair{QByteArray("Cookie"), "outro=1; " + signIn()};
        break;
    case Credential::WrongCookie:
        headers << std::pair{QByteArray("Cookie"),
                             QByteArray(ReportWeb::SessionCookie) + "=" + Token.toUtf8()};
        break;
    }
    // signIn sent a request of its own, so earlier calls are cleared and only the checked GET
    // counts.
    queries.problemCalls.clear();
    const Reply r = get(QString::fromLatin1(c.path), headers);
    EXPECT_EQ(r.status, c.code);
    // A refused request must make no list query and show no problem data.
    if (c.code == 401) {
        // Nothing from the database, and no query made for it.
        EXPECT_TRUE(queries.problemCalls.isEmpty());
        // A fixture application name must not appear anywhere in a refused answer.
        EXPECT_FALSE(r.text().contains(QStringLiteral("Mendwell")));
        // API paths refuse with a JSON error; pages show the sign-in form with a password field.
        if (QByteArray(c.path).startsWith("/api/")) {
            EXPECT_EQ(r.contentType, "application/json");
            EXPECT_TRUE(QJsonDocument::fromJson(r.body).object().contains("error"));
        } else {
            EXPECT_TRUE(r.text().contains(QStringLiteral("<h1>Acesso</h1>")));
            EXPECT_TRUE(r.text().contains(QStringLiteral("Chave de acesso")));
            EXPECT_TRUE(r.text().contains(QStringLiteral("type=\"password\"")));
            EXPECT_TRUE(r.text().contains(QStringLiteral(">Entrar</button>")));
        }
    }
}

// Without a token every path is open and /login redirects home; with one, /health and the sign-in
// form stay open, a signed-in visit to /login redirects, the session cookie works for the API and
// the bearer header works for pages.
INSTANTIATE_TEST_SUITE_P(
    Cases, Access,
    ::testing::Values(
        AccessCase{"open_page", false, "/", Credential::None, 200},
        AccessCase{"open_problem", false, "/problems/2", Credential::None, 200},
        AccessCase{"open_api", false, "/api/problems", Credential::None, 200},
        AccessCase{"open_login_leads_home", false, "/login", Credential::None, 303},
        AccessCase{"page_without", true, "/", Credential::None, 401},
        AccessCase{"problem_without", true, "/problems/2", Credential::None, 401},
        AccessCase{"page_with_cookie", true, "/", Credential::Cookie, 200},
        AccessCase{"problem_with_cookie", true, "/problems/2", Credential::Cookie, 200},
        AccessCase{"page_with_token_as_cookie", true, "/", Credential::WrongCookie, 401},
        AccessCase{"page_with_bearer", true, "/", Credential::Bearer, 200},
        AccessCase{"api_without", true, "/api/problems", Credential::None, 401},
        AccessCase{"api_with_bearer", true, "/api/problems", Credential::Bearer, 200},
        AccessCase{"api_wrong_bearer", true, "/api/problems", Credential::WrongBearer, 401},
        AccessCase{"api_csv_without", true, "/api/problems?format=csv", Credential::None, 401},
        AccessCase{"api_reports_without", true, "/api/problems/2/reports", Credential::None, 401},
        AccessCase{"api_reports_with_bearer", true, "/api/problems/2/reports", Credential::Bearer,
                   200},
        AccessCase{"api_with_cookie", true, "/api/problems", Credential::Cookie, 200},
        AccessCase{"health_without", true, "/health", Credential::None, 200},
        AccessCase{"login_form_without", true, "/login", Credential::None, 200},
        AccessCase{"login_form_signed_in", true, "/login", Credential::Cookie, 303}),
    [](const auto& info) { return std::string(info.param.name); });

struct LoginCase
{
    const char* name;
    QByteArray form;
    int code;
    QByteArray location; // for 303
};

class Login : public WebTest, public ::testing::WithParamInterface<LoginCase>
{
};

TEST_P(Login, SetsTheCookieOnlyForTheRightToken)
{
    const LoginCase& c = GetParam();
    start(Token);
    // Posts the case's form body exactly as given, including an empty one with no field.
    const Reply r = post("/login", c.form);
    EXPECT_EQ(r.status, c.code);
    const QByteArray setCookie = r.headers.value("set-cookie");
    // A good sign-in redirects with a session cookie that scripts cannot read and that is sent
    // only by same-site requests.
    if (c.code == 303) {
        EXPECT_EQ(r.headers.value("location"), c.location);
        EXPECT_TRUE(setCookie.startsWith(QByteArray(ReportWeb::SessionCookie) + "="));
        EXPECT_TRUE(setCookie.contains("; HttpOnly"));
        EXPECT_TRUE(setCookie.contains("; SameSite=Strict"));
        EXPECT_FALSE(setCookie.contains(Token.toUtf8())); // the token itself is not the cookie
    } else {
        EXPECT_TRUE(setCookie.isEmpty());
        EXPECT_TRUE(r.text().contains(QStringLiteral("Chave de acesso errada.")));
        EXPECT_TRUE(r.text().contains(QStringLiteral("type=\"password\"")));
    }
}

// The return target must be a local path: one starting with two slashes or a full address falls
// back to the root; a prefix of the token, an empty field and a missing field are all refused with
// 403.
INSTANTIATE_TEST_SUITE_P(
    Cases, Login,
    ::testing::Values(LoginCase{"right_token", "chave=chave-secreta-42", 303, "/"},
                      LoginCase{"right_token_back_to_the_page",
                                "chave=chave-secreta-42&destino=%2Fproblems%2F2", 303,
                                "/problems/2"},
                      LoginCase{"never_to_another_site",
                                "chave=chave-secreta-42&destino=%2F%2Fexample.org", 303, "/"},
                      LoginCase{"never_to_a_full_address",
                                "chave=chave-secreta-42&destino=http%3A%2F%2Fexample.org", 303,
                                "/"},
                      LoginCase{"wrong_token", "chave=chave-secreta-43", 403, {}},
                      LoginCase{"token_prefix", "chave=chave-secreta-4", 403, {}},
                      LoginCase{"empty", "chave=", 403, {}}, LoginCase{"no_field", "", 403, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebTest, SignInFormLeadsBackToTheAskedPage)
{
    start(Token);
    // Requested without a cookie, so the sign-in form answers with 401.
    const Reply r = get("/problems/2?pagina=1");
    ASSERT_EQ(r.status, 401);
    // The form carries the asked path and query as its return target, so a sign-in leads back to
    // the same page.
    EXPECT_TRUE(
        r.text().contains(QStringLiteral("name=\"destino\" value=\"/problems/2?pagina=1\"")));
}

// Answers are never cached (they may be behind the token), never sniffed into another type,
// and pages load nothing and run no script.
TEST_F(WebTest, AnswersCarryTheSafetyHeaders)
{
    start(Token);
    // Pages, the sign-in form, the API, /health and an unknown path, with a token set so some
    // answer 401; every kind of answer must carry the headers.
    for (const char* path : {"/", "/login", "/api/problems", "/health", "/nada"}) {
        const Reply r = get(QString::fromLatin1(path));
        EXPECT_EQ(r.headers.value("cache-control"), "no-store") << path;
        EXPECT_EQ(r.headers.value("x-content-type-options"), "nosniff") << path;
        // Only the start of the policy is checked, so directives after it may vary.
        EXPECT_TRUE(r.headers.value("content-security-policy").startsWith("default-src 'none'"))
            << path;
    }
}

TEST_F(WebTest, ListenFailureIsReported)
{
    start();
    // A second server on the port the first holds must fail to listen.
    ReportWeb second(
        queries, [] { return ServerStatus{}; }, QString());
    EXPECT_FALSE(second.listen(QHostAddress::LocalHost, web->port()));
    EXPECT_FALSE(second.errorString().isEmpty());
    // After a failed listen the server reports port 0 and a non-empty error text.
    EXPECT_EQ(second.port(), 0);
}

// A client may not make the server hold more than the bound before it answers (the HTTP
// layer would keep a request body of any size in memory), nor keep a connection silent past
// the idle bound; other clients are served meanwhile.
TEST_F(WebTest, ConnectionsPastTheirBoundsAreClosed)
{
    BoundedTcpServer::Bounds bounds;
    // 64 × 1024 = 65536 bytes, the figure the log message must name.
    bounds.maxRequestBytes = 64 * 1024;
    // 200 ms of silence is enough to close a connection, well inside the 10-second waits below.
    bounds.idleTimeoutMs = 200;
    start(Token, bounds);
    // The server runs on this thread: every wait below runs the event loop (QSignalSpy).
    QTcpSocket flood;
    QSignalSpy floodClosed(&flood, &QTcpSocket::disconnected);
    flood.connectToHost(QHostAddress::LocalHost, web->port());
    // Announces a 100,000,000-byte body and sends 1 MiB of it at once, far past the 65536-byte
    // bound, so the server must close before the body ends.
    flood.write("POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n" +
                QByteArray(1 << 20, 'a'));
    EXPECT_TRUE(floodClosed.wait(10000)) << "the flood's connection stays open";
    EXPECT_TRUE(log.contains("over 65536 bytes")) << log.lines.join('\n').toStdString();

    QTcpSocket silent;
    QSignalSpy silentClosed(&silent, &QTcpSocket::disconnected);
    silent.connectToHost(QHostAddress::LocalHost, web->port());
    // A request line with no blank line after it, so the request never completes and only the idle
    // bound can close it.
    silent.write("GET / HTTP/1.1\r\n");
    EXPECT_TRUE(silentClosed.wait(10000)) << "the silent connection stays open";

    // /health needs no token and still answers after both closures, so the server kept serving
    // other clients.
    EXPECT_EQ(get(QStringLiteral("/health")).status, 200);
}

TEST_F(WebTest, ConnectionsPastTheLimitAreTurnedAway)
{
    BoundedTcpServer::Bounds bounds;
    // At most two connections at once; the other two sockets are past the limit.
    bounds.maxConnections = 2;
    start(QString(), bounds);
    std::vector<std::unique_ptr<QTcpSocket>> open;
    // Four sockets connect without sending anything, so they stay open until the server acts.
    for (int i = 0; i < 4; ++i) {
        open.push_back(std::make_unique<QTcpSocket>());
        open.back()->connectToHost(QHostAddress::LocalHost, web->port());
    }
    // The last socket opened is past the limit and must be closed.
    QSignalSpy turnedAway(open.back().get(), &QTcpSocket::disconnected);
    EXPECT_TRUE(turnedAway.wait(10000)) << "a connection past the limit stays open";
    EXPECT_TRUE(log.contains("the limit")) << log.lines.join('\n').toStdString();
    // The first connection, within the limit, stays open meanwhile.
    EXPECT_EQ(open[0]->state(), QAbstractSocket::ConnectedState);
}

} // namespace
} // namespace halvorn
