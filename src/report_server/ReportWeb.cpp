/*
 * Serves the stored reports over HTTP as HTML pages, JSON and CSV, and guards every route but
 * /health and /login with an access key. Each route handler passes through guarded, which checks a
 * bearer header or the sign-in cookie, runs the handler and turns a thrown exception into a 500.
 * Handlers read their parameters first and answer 400 on bad ones, then ask ReportQueries in turn,
 * stopping with a 503 at the first failed query, and only then render the page or export. The
 * key's SHA-256 digest and the session cookie value are derived once in the constructor and shared
 * by authorised and login. afterRequest and the missing handler add the same no-cache and
 * no-framing headers to every answer.
 */
#include "ReportWeb.h"

#include "BoundedTcpServer.h"

#include "DayChart.h"
#include "WebExport.h"
#include "WebPages.h"
#include "WebParameters.h"

#include "platform/Clock.h"
#include "platform/SystemLog.h"

#include <QCryptographicHash>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QTcpServer>
#include <QUrlQuery>

// Routes (GET unless said otherwise):
//   /                             overview: aplicacao, utilizador, de, ate, ordem, pagina
//   /problems/<id>                a problem: pagina (its reports, newest first)
//   /api/problems                 JSON or CSV: application, user, from, to, order, page,
//                                 per_page (≤ 1000), format=json|csv; X-Total-Count header
//   /api/problems/<id>/reports    JSON or CSV: page, per_page, format
//   /health                       JSON, 200 healthy / 503, open without the token
//   /login                        GET the form, POST chave (and destino) to sign in

namespace halvorn {

namespace {

using Status = QHttpServerResponder::StatusCode;
using Method = QHttpServerRequest::Method;

// Larger sign-in bodies are refused with 400 before they are parsed.
constexpr int MaxLoginBody = 4096; // bytes of a sign-in form
// The problem page asks variations for at most this many descriptions, most frequent first.
constexpr int VariationRows = 20;  // descriptions a problem's page lists
const QByteArray HtmlType = "text/html; charset=utf-8";
const QByteArray JsonType = "application/json";
const QByteArray CsvType = "text/csv; charset=utf-8";

QHttpServerResponse html(const QString& page, Status status = Status::Ok)
{
    return QHttpServerResponse(HtmlType, page.toUtf8(), status);
}

QHttpServerResponse json(const QJsonDocument& doc, Status status = Status::Ok)
{
    return QHttpServerResponse(JsonType, doc.toJson(QJsonDocument::Compact), status);
}

// API errors are always a JSON object with one "error" member holding the message.
QHttpServerResponse jsonError(const QString& message, Status status)
{
    return json(QJsonDocument(QJsonObject{{"error", message}}), status);
}

// The same reason becomes a JSON error for API routes and a message page for pages, both with
// status 400.
QHttpServerResponse badRequest(bool api, const QString& why)
{
    if (api)
        return jsonError(why, Status::BadRequest);
    return html(messagePage(QStringLiteral("Pedido inválido"), why), Status::BadRequest);
}

// Returns the value of the first header whose name matches without regard to case, or an empty
// array when there is none, so a missing Authorization header fails the length test in authorised.
QByteArray header(const QHttpServerRequest& request, const QByteArray& name)
{
    for (const auto& [key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Looks through every Cookie header and each ";"-separated item in it; eq > 0 skips items with no
// name, names and values are trimmed, and the first item with the given name wins.
QByteArray cookie(const QHttpServerRequest& request, const QByteArray& name)
{
    for (const auto& [key, value] : request.headers()) {
        if (key.compare("cookie", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray& item : value.split(';')) {
            const qsizetype eq = item.indexOf('=');
            if (eq > 0 && item.left(eq).trimmed() == name)
                return item.mid(eq + 1).trimmed();
        }
    }
    return {};
}

QByteArray sha256(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

// Equal digests, in a time that does not depend on where they differ.
bool sameDigest(const QByteArray& a, const QByteArray& b)
{
    // Sizes only differ when an input is not a digest; callers hash both sides, so both are 32
    // bytes and the loop always runs over the whole length.
    if (a.size() != b.size())
        return false;
    // OR-ing every byte's XOR collects any difference without leaving the loop early.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The query of a URL with the "+" that HTML forms write for a space read as a space (a "+"
// meant as such comes as %2B).
QUrlQuery formQuery(const QString& encoded)
{
    // For example "a+b%2Bc" becomes "a%20b%2Bc", which decodes to "a b+c".
    QString text = encoded;
    text.replace(QLatin1Char('+'), QLatin1String("%20"));
    return QUrlQuery(text);
}

QUrlQuery query(const QHttpServerRequest& request)
{
    return formQuery(request.url().query(QUrl::FullyEncoded));
}

// Where a sign-in may lead: a path on this server, never elsewhere.
QString localDestination(const QString& destination)
{
    // Refuses anything not starting with a single "/": "//host/..." and backslashes could be read
    // by a browser as another host, and any path starting "/login" (including "/loginx") would
    // lead back to the sign-in form; all of these fall back to "/".
    if (!destination.startsWith(QLatin1Char('/')) || destination.startsWith(QLatin1String("//")) ||
        destination.contains(QLatin1Char('\\')) || destination.startsWith(QLatin1String("/login")))
        return QStringLiteral("/");
    // Control characters and DEL would end up in the Location header, so a destination holding any
    // of them also falls back to "/".
    for (const QChar c : destination) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QStringLiteral("/");
    }
    return destination;
}

QHttpServerResponse redirect(const QString& to)
{
    // 303 See Other makes the browser follow with a GET, so a sign-in POST is not sent again on
    // reload.
    QHttpServerResponse r(Status::SeeOther);
    r.setHeader("Location", QUrl(to).toEncoded());
    return r;
}

enum class Format { Json, Csv, Unknown };

Format format(const QUrlQuery& q)
{
    // Only the exact lower-case words count: "json", or no format at all, means JSON, "csv" means
    // CSV, and anything else (even "CSV") is Unknown, which the API routes answer with 400.
    const QString f = q.queryItemValue(QStringLiteral("format"), QUrl::FullyDecoded);
    if (f.isEmpty() || f == QLatin1String("json"))
        return Format::Json;
    if (f == QLatin1String("csv"))
        return Format::Csv;
    return Format::Unknown;
}

QHttpServerResponse csv(QByteArray body, const QString& fileName, qint64 total)
{
    // The export is offered as a download under fileName, and X-Total-Count gives the matches over
    // all pages, since the body holds only the requested page.
    QHttpServerResponse r(CsvType, std::move(body));
    r.setHeader("Content-Disposition",
                QStringLiteral("attachment; filename=\"%1\"").arg(fileName).toUtf8());
    r.setHeader("X-Total-Count", QByteArray::number(total));
    return r;
}

// Nothing here is for caching or framing; the pages run no script and load nothing.
void addSafetyHeaders(QHttpServerResponse& response)
{
    // The policy allows inline styles only: no scripts, images or other loads, forms only to this
    // server, and no embedding in frames.
    response.setHeader("Cache-Control", "no-store");
    response.setHeader("X-Content-Type-Options", "nosniff");
    response.setHeader("Referrer-Policy", "no-referrer");
    response.setHeader("Content-Security-Policy",
                       "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
                       "frame-ancestors 'none'; base-uri 'none'");
}

} // namespace

ReportWeb::ReportWeb(ReportQueries& queries, std::function<ServerStatus()> status, QString token,
                     QObject* parent)
    : QObject(parent), m_queries(queries), m_status(std::move(status)), m_token(std::move(token)),
      m_server(new QHttpServer(this))
{
    // With no token every request is authorised, so the digest and the session value stay empty
    // and are never compared.
    if (!m_token.isEmpty()) {
        m_tokenDigest = sha256(m_token.toUtf8());
        // The cookie value is an HMAC of a fixed label keyed by the token, hex-encoded: it stays
        // the same for the same token across restarts, and changing the token invalidates every
        // cookie given out before.
        m_sessionValue =
            QMessageAuthenticationCode::hash("halvorn report web session", m_token.toUtf8(),
                                             QCryptographicHash::Sha256)
                .toHex();
    }

    m_server->route("/", Method::Get, [this](const QHttpServerRequest& r) {
        return guarded(r, Audience::Page, [&] { return overview(r); });
    });
    m_server->route("/problems/<arg>", Method::Get,
                    [this](const QString& id, const QHttpServerRequest& r) {
                        return guarded(r, Audience::Page, [&] { return problem(id, r); });
                    });
    m_server->route("/api/problems", Method::Get, [this](const QHttpServerRequest& r) {
        return guarded(r, Audience::Api, [&] { return apiProblems(r); });
    });
    m_server->route("/api/problems/<arg>/reports", Method::Get,
                    [this](const QString& id, const QHttpServerRequest& r) {
                        return guarded(r, Audience::Api, [&] { return apiReports(id, r); });
                    });
    // Left unguarded so that monitoring can read the state without a key.
    m_server->route("/health", Method::Get, [this] { return health(); });
    m_server->route("/login", QHttpServerRequest::Methods(Method::Get) | Method::Post,
                    [this](const QHttpServerRequest& r) { return login(r); });
    // This handler writes its response straight to the responder, so it adds the safety headers
    // itself; paths under /api/ get a JSON 404, all others an HTML page.
    m_server->setMissingHandler([](const QHttpServerRequest& r, QHttpServerResponder&& responder) {
        const bool api = r.url().path().startsWith(QLatin1String("/api/"));
        QHttpServerResponse response =
            api ? jsonError(QStringLiteral("Não encontrado"), Status::NotFound)
                : html(messagePage(QStringLiteral("Página não encontrada"), QString()),
                       Status::NotFound);
        addSafetyHeaders(response);
        response.write(std::move(responder));
    });
    m_server->afterRequest([](QHttpServerResponse&& response) {
        addSafetyHeaders(response);
        return std::move(response);
    });
}

ReportWeb::~ReportWeb() = default;

bool ReportWeb::listen(const QHostAddress& address, quint16 port)
{
    // A second call fails rather than binding another listener; m_port is set only after a
    // successful bind.
    if (m_port != 0) {
        m_error = QStringLiteral("already listening on port %1").arg(m_port);
        return false;
    }
    // The bounded server is parented to the QHttpServer; on a failed listen it is deleted here, on
    // success bind hands it to that server.
    auto* tcp = new BoundedTcpServer(m_bounds, m_log, m_server);
    if (!tcp->listen(address, port)) {
        m_error = tcp->errorString();
        delete tcp;
        return false;
    }
    m_server->bind(tcp);
    // Read back from the socket, so asking for port 0 yields the port the system chose.
    m_port = tcp->serverPort();
    m_error.clear();
    return true;
}

quint16 ReportWeb::port() const
{
    return m_port;
}

QString ReportWeb::errorString() const
{
    return m_error;
}

void ReportWeb::setClock(const Clock* clock)
{
    m_clock = clock;
}

void ReportWeb::setLog(SystemLog* log)
{
    m_log = log;
}

QDate ReportWeb::today() const
{
    // The injected clock, when set, decides what "today" is for the day charts; otherwise the
    // system's current time is used, in local time either way.
    return (m_clock ? m_clock->now() : QDateTime::currentDateTime()).toLocalTime().date();
}

bool ReportWeb::authorised(const QHttpServerRequest& request) const
{
    if (m_token.isEmpty())
        return true;
    const QByteArray authorization = header(request, "authorization").trimmed();
    // Accepts "Bearer <key>" with any case of the scheme word and spaces trimmed; comparing
    // digests rather than the key keeps the comparison's length fixed whatever is sent.
    if (authorization.size() > 7 &&
        authorization.left(7).compare("bearer ", Qt::CaseInsensitive) == 0 &&
        sameDigest(sha256(authorization.mid(7).trimmed()), m_tokenDigest))
        return true;
    const QByteArray session = cookie(request, SessionCookie);
    // Both sides are hashed so that sameDigest compares equal lengths; an empty or absent cookie
    // is refused before hashing.
    return !session.isEmpty() && sameDigest(sha256(session), sha256(m_sessionValue));
}

QHttpServerResponse ReportWeb::guarded(const QHttpServerRequest& request, Audience audience,
                                       const Handler& handler)
{
    if (!authorised(request)) {
        // A page request gets the sign-in form with the request's path and query as its
        // destination, so a successful sign-in returns the user to what was asked for.
        QHttpServerResponse r =
            audience == Audience::Api
                ? jsonError(QStringLiteral("Chave de acesso em falta ou errada"),
                            Status::Unauthorized)
                : html(loginPage(QString(), request.url().toString(QUrl::RemoveScheme |
                                                                   QUrl::RemoveAuthority)),
                       Status::Unauthorized);
        r.setHeader("WWW-Authenticate", "Bearer realm=\"halvorn\"");
        return r;
    }
    // Any std::exception from a handler is logged with the path and turned into a 500 without its
    // text; other exception types are not caught here.
    try {
        return handler();
    } catch (const std::exception& e) {
        const QString why = QString::fromLocal8Bit(e.what());
        if (m_log)
            m_log->error(QStringLiteral("web page: %1: %2").arg(request.url().path(), why));
        else
            qWarning("web page: %s: %s", qPrintable(request.url().path()), qPrintable(why));
        return audience == Audience::Api
                   ? jsonError(QStringLiteral("Erro interno"), Status::InternalServerError)
                   : html(messagePage(QStringLiteral("Erro interno"), QString()),
                          Status::InternalServerError);
    }
}

QHttpServerResponse ReportWeb::unavailable(Audience audience, const QString& why)
{
    // The reason may name hosts and accounts: it goes to the log, not to the page.
    if (m_log)
        m_log->warning(QStringLiteral("web page: database unavailable: %1").arg(why));
    else
        qWarning("web page: database unavailable: %s", qPrintable(why));
    QHttpServerResponse r =
        audience == Audience::Api
            ? jsonError(QStringLiteral("Base de dados indisponível"), Status::ServiceUnavailable)
            : html(messagePage(QStringLiteral("Base de dados indisponível"),
                               QStringLiteral("Não é possível mostrar os problemas agora. "
                                              "Tente de novo dentro de momentos.")),
                   Status::ServiceUnavailable);
    // Tells clients to wait 30 seconds before asking again.
    r.setHeader("Retry-After", "30");
    return r;
}

QHttpServerResponse ReportWeb::overview(const QHttpServerRequest& request)
{
    OverviewView view;
    // The list page parses with 0 where the API passes MaxApiRows; a parameter error answers 400
    // before any query runs.
    view.request = readListParameters(query(request), PageRows, 0);
    if (!view.request.ok())
        return badRequest(false, view.request.error);
    const ProblemFilter& filter = view.request.filter;

    const auto problems = m_queries.problems(filter);
    if (!problems.ok())
        return unavailable(Audience::Page, problems.error);
    const auto applications = m_queries.applications();
    if (!applications.ok())
        return unavailable(Audience::Page, applications.error);
    const auto count = m_queries.reportCount();
    if (!count.ok())
        return unavailable(Audience::Page, count.error);
    // The chart covers the filter's dates, with DayChart::span choosing the days from them and
    // today when they are open.
    const DayChart::Span span = DayChart::span(filter.from, filter.to, today());
    const auto days = m_queries.reportsPerDay(filter, std::nullopt, span.from, span.to);
    if (!days.ok())
        return unavailable(Audience::Page, days.error);

    view.problems = problems.value;
    view.applications = applications.value;
    view.reportCount = count.value;
    view.days = days.value;
    view.status = m_status ? m_status() : ServerStatus{};
    return html(overviewPage(view));
}

QHttpServerResponse ReportWeb::problem(const QString& idText, const QHttpServerRequest& request)
{
    // readProblemId's results of zero or below are all treated as an invalid number and answered
    // with 400.
    const qint64 id = readProblemId(idText);
    if (id <= 0)
        return badRequest(false, QStringLiteral("Número de problema inválido."));
    const ListParameters paging = readPaging(query(request), PageRows, 0);
    if (!paging.ok())
        return badRequest(false, paging.error);

    const auto found = m_queries.problem(id);
    if (!found.ok())
        return unavailable(Audience::Page, found.error);
    // A query that worked but found nothing is a 404 page, not a 503.
    if (!found.value) {
        return html(messagePage(QStringLiteral("Problema não encontrado"),
                                QStringLiteral("Não há nenhum problema com o número %1.").arg(id)),
                    Status::NotFound);
    }
    ProblemView view;
    view.problem = *found.value;
    view.page = paging.page;
    view.perPage = paging.perPage;

    const auto variations = m_queries.variations(id, VariationRows);
    if (!variations.ok())
        return unavailable(Audience::Page, variations.error);
    const auto reports = m_queries.reports(id, paging.filter.offset, paging.filter.limit);
    if (!reports.ok())
        return unavailable(Audience::Page, reports.error);
    // The problem's own span: first to last report, at least the default number of days.
    const QDate last =
        view.problem.lastSeen.isValid() ? view.problem.lastSeen.toLocalTime().date() : today();
    // The chart reaches back DefaultDays days from the last report, or further to the first report
    // when that is older: a problem seen once today still shows DefaultDays days, one first seen
    // long ago shows every day since.
    QDate first = last.addDays(-(DayChart::DefaultDays - 1));
    if (view.problem.firstSeen.isValid())
        first = std::min(first, view.problem.firstSeen.toLocalTime().date());
    const DayChart::Span span = DayChart::span(first, last, today());
    // An empty filter with the problem's id counts only that problem's reports, whatever the
    // overview's filter was.
    const auto days = m_queries.reportsPerDay(ProblemFilter{}, id, span.from, span.to);
    if (!days.ok())
        return unavailable(Audience::Page, days.error);

    view.variations = variations.value;
    view.reports = reports.value;
    view.days = days.value;
    return html(problemPage(view));
}

QHttpServerResponse ReportWeb::apiProblems(const QHttpServerRequest& request)
{
    const QUrlQuery q = query(request);
    // The format is checked before the other parameters, so an unknown format is reported even
    // when the paging is also wrong.
    const Format f = format(q);
    if (f == Format::Unknown)
        return badRequest(true, QStringLiteral("Formato desconhecido: json ou csv."));
    const ListParameters parameters = readListParameters(q, PageRows, MaxApiRows);
    if (!parameters.ok())
        return badRequest(true, parameters.error);
    const auto problems = m_queries.problems(parameters.filter);
    if (!problems.ok())
        return unavailable(Audience::Api, problems.error);
    if (f == Format::Csv)
        return csv(problemsCsv(problems.value.rows), QStringLiteral("problemas.csv"),
                   problems.value.total);
    QHttpServerResponse r = json(QJsonDocument(problemsJson(problems.value.rows)));
    // JSON answers carry the same total as CSV exports, in the X-Total-Count header.
    r.setHeader("X-Total-Count", QByteArray::number(problems.value.total));
    return r;
}

QHttpServerResponse ReportWeb::apiReports(const QString& idText, const QHttpServerRequest& request)
{
    const qint64 id = readProblemId(idText);
    if (id <= 0)
        return badRequest(true, QStringLiteral("Número de problema inválido."));
    const QUrlQuery q = query(request);
    const Format f = format(q);
    if (f == Format::Unknown)
        return badRequest(true, QStringLiteral("Formato desconhecido: json ou csv."));
    const ListParameters paging = readPaging(q, PageRows, MaxApiRows);
    if (!paging.ok())
        return badRequest(true, paging.error);
    // Checking that the problem exists first makes an unknown id a 404 instead of an empty list.
    const auto found = m_queries.problem(id);
    if (!found.ok())
        return unavailable(Audience::Api, found.error);
    if (!found.value)
        return jsonError(QStringLiteral("Problema não encontrado"), Status::NotFound);
    const auto reports = m_queries.reports(id, paging.filter.offset, paging.filter.limit);
    if (!reports.ok())
        return unavailable(Audience::Api, reports.error);
    if (f == Format::Csv)
        return csv(reportsCsv(reports.value.rows),
                   QStringLiteral("problema-%1-relatorios.csv").arg(id), reports.value.total);
    QHttpServerResponse r = json(QJsonDocument(reportsJson(reports.value.rows)));
    r.setHeader("X-Total-Count", QByteArray::number(reports.value.total));
    return r;
}

QHttpServerResponse ReportWeb::health()
{
    // Without a status callback a default-constructed ServerStatus is reported.
    const ServerStatus s = m_status ? m_status() : ServerStatus{};
    // Healthy needs both a working database and an open report port; otherwise the body says
    // "degraded" and the status is 503.
    const bool healthy = s.databaseOk && s.accepting;
    return json(QJsonDocument(QJsonObject{
                    {"status", healthy ? "ok" : "degraded"},
                    {"database", s.databaseOk ? "ok" : "unavailable"},
                    {"held_reports", s.heldReports},
                    {"accepting", s.accepting},
                }),
                healthy ? Status::Ok : Status::ServiceUnavailable);
}

QHttpServerResponse ReportWeb::login(const QHttpServerRequest& request)
{
    // With no key set there is nothing to sign in to, so the form is skipped.
    if (m_token.isEmpty())
        return redirect(QStringLiteral("/"));
    // GET shows the form, or goes straight to "/" when the request already carries a valid key or
    // cookie; every method other than POST is handled this way.
    if (request.method() != Method::Post) {
        if (authorised(request))
            return redirect(QStringLiteral("/"));
        return html(loginPage(QString(), QStringLiteral("/")));
    }
    if (request.body().size() > MaxLoginBody)
        return badRequest(false, QStringLiteral("Pedido demasiado grande."));
    // The body is read as an HTML form, so "+" in the key or destination stands for a space, as in
    // a URL query.
    const QUrlQuery form = formQuery(QString::fromUtf8(request.body()));
    const QString given = form.queryItemValue(QStringLiteral("chave"), QUrl::FullyDecoded);
    const QString destination =
        localDestination(form.queryItemValue(QStringLiteral("destino"), QUrl::FullyDecoded));
    // A wrong key shows the form again with 403, keeping the cleaned destination for the next try.
    if (!sameDigest(sha256(given.toUtf8()), m_tokenDigest))
        return html(loginPage(QStringLiteral("Chave de acesso errada."), destination),
                    Status::Forbidden);
    QHttpServerResponse r = redirect(destination);
    // The cookie has no expiry, so it lasts for the browser session; HttpOnly keeps it from page
    // scripts and SameSite=Strict keeps it off requests started from other sites.
    r.setHeader("Set-Cookie", QByteArray(SessionCookie) + '=' + m_sessionValue +
                                  "; Path=/; HttpOnly; SameSite=Strict");
    return r;
}

} // namespace halvorn
