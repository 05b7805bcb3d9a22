#pragma once
#include "BoundedTcpServer.h"
#include "ReportQueries.h"
#include "ServerStatus.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponse;

namespace halvorn {

class Clock;
class SystemLog;

// The report server's web page and API over HTTP (see the routes in ReportWeb.cpp).
//
// Access: with an empty token every route is open. With a token, every route but /health
// and /login wants it: an `Authorization: Bearer <token>` header, or the cookie that a sign-in
// at /login sets (HttpOnly, SameSite=Strict; its value is derived from the token, not the
// token itself). Pages without it get the sign-in form (401), the API a JSON 401.
//
// Queries are made on the thread this object lives on, one request at a time.
class ReportWeb : public QObject
{
    Q_OBJECT
public:
    ReportWeb(ReportQueries& queries, std::function<ServerStatus()> status, QString token,
              QObject* parent = nullptr);
    ~ReportWeb() override;

    // Starts listening; port 0 takes any free port (see port()). False with errorString()
    // when the address cannot be bound, or when already listening.
    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const; // 0 before a successful listen()
    QString errorString() const;

    // The day the overview's chart ends on by default comes from this clock (the system
    // clock when null). Not owned.
    void setClock(const Clock* clock);
    // Where database errors leave a line (standard error through qWarning when null). Not owned.
    void setLog(SystemLog* log);

    // Bounds on the page's connections (before listen()).
    void setConnectionBounds(const BoundedTcpServer::Bounds& bounds) { m_bounds = bounds; }

    // The cookie that a sign-in sets.
    static constexpr const char* SessionCookie = "halvorn_acesso";

private:
    enum class Audience { Page, Api };
    using Handler = std::function<QHttpServerResponse()>;

    QHttpServerResponse guarded(const QHttpServerRequest& request, Audience audience,
                                const Handler& handler);
    bool authorised(const QHttpServerRequest& request) const;
    QHttpServerResponse overview(const QHttpServerRequest& request);
    QHttpServerResponse problem(const QString& idText, const QHttpServerRequest& request);
    QHttpServerResponse apiProblems(const QHttpServerRequest& request);
    QHttpServerResponse apiReports(const QString& idText, const QHttpServerRequest& request);
    QHttpServerResponse health();
    QHttpServerResponse login(const QHttpServerRequest& request);
    QHttpServerResponse unavailable(Audience audience, const QString& why);
    QDate today() const;

    ReportQueries& m_queries;
    std::function<ServerStatus()> m_status;
    QString m_token;
    QByteArray m_tokenDigest;  // SHA-256 of the token, for comparison in constant time
    QByteArray m_sessionValue; // the sign-in cookie's value
    const Clock* m_clock = nullptr;
    SystemLog* m_log = nullptr;
    BoundedTcpServer::Bounds m_bounds;
    QHttpServer* m_server;
    quint16 m_port = 0;
    QString m_error;
};

} // namespace halvorn
