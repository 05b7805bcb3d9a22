#include "DatabaseUrl.h"

#include <QUrl>

namespace halvorn {

namespace {

const QString Forms =
    QStringLiteral("expected sqlite:///absolute/path/to/file.db or "
                   "postgresql://user[:password]@host[:port]/dbname[?host=/socket/folder]");

std::optional<int> portNumber(const QString& text)
{
    bool ok = false;
    const int port = text.toInt(&ok);
    if (!ok || port < 1 || port > 65535 || text.startsWith(u'+'))
        return std::nullopt;
    return port;
}

QString decoded(const QString& part)
{
    return QUrl::fromPercentEncoding(part.toUtf8());
}

} // namespace

std::optional<DatabaseUrl> DatabaseUrl::parse(const QString& text, QString& error)
{
    const auto fail = [&](const QString& why) -> std::optional<DatabaseUrl> {
        error = QStringLiteral("database URL: %1; %2").arg(why, Forms);
        return std::nullopt;
    };

    DatabaseUrl url;
    if (text.startsWith(QLatin1String("sqlite://"))) {
        url.backend = Backend::Sqlite;
        url.path = decoded(text.mid(9));
        if (!url.path.startsWith(u'/') || url.path.endsWith(u'/'))
            return fail(QStringLiteral("the SQLite file must be an absolute path"));
        return url;
    }

    QString rest;
    if (text.startsWith(QLatin1String("postgresql://")))
        rest = text.mid(13);
    else if (text.startsWith(QLatin1String("postgres://")))
        rest = text.mid(11);
    else
        return fail(QStringLiteral("unknown kind of database"));
    url.backend = Backend::Postgres;

    QString query;
    if (const qsizetype q = rest.indexOf(u'?'); q >= 0) {
        query = rest.mid(q + 1);
        rest.truncate(q);
    }
    const qsizetype slash = rest.indexOf(u'/');
    if (slash < 0)
        return fail(QStringLiteral("no database name"));
    url.database = decoded(rest.mid(slash + 1));
    QString authority = rest.left(slash);
    if (url.database.isEmpty() || url.database.contains(u'/'))
        return fail(QStringLiteral("no database name"));

    // The password may itself hold "@" when not encoded: the host follows the last one.
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) {
        const QString userInfo = authority.left(at);
        authority = authority.mid(at + 1);
        const qsizetype colon = userInfo.indexOf(u':');
        url.user = decoded(colon < 0 ? userInfo : userInfo.left(colon));
        if (colon >= 0)
            url.password = decoded(userInfo.mid(colon + 1));
    }
    if (url.user.isEmpty())
        return fail(QStringLiteral("no user name"));

    QString portText;
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0)
            return fail(QStringLiteral("unclosed \"[\" in the host"));
        url.host = authority.mid(1, close - 1);
        const QString after = authority.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(u':'))
            return fail(QStringLiteral("unexpected text after the host"));
        portText = after.mid(1);
        if (after.startsWith(u':') && portText.isEmpty())
            return fail(QStringLiteral("empty port"));
    } else if (const qsizetype colon = authority.lastIndexOf(u':'); colon >= 0) {
        url.host = decoded(authority.left(colon));
        portText = authority.mid(colon + 1);
        if (portText.isEmpty())
            return fail(QStringLiteral("empty port"));
    } else {
        url.host = decoded(authority);
    }

    for (const QString& pair : query.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(u'=');
        const QString key = pair.left(eq);
        const QString value = eq < 0 ? QString() : decoded(pair.mid(eq + 1));
        if (key == QLatin1String("host") && !value.isEmpty())
            url.host = value;
        else if (key == QLatin1String("port"))
            portText = value;
        else
            return fail(QStringLiteral("unknown parameter \"%1\"").arg(key));
    }
    if (!portText.isEmpty()) {
        const std::optional<int> port = portNumber(portText);
        if (!port)
            return fail(QStringLiteral("port \"%1\" is not 1-65535").arg(portText));
        url.port = *port;
    }
    return url;
}

QString DatabaseUrl::display() const
{
    if (backend == Backend::Sqlite)
        return QStringLiteral("sqlite://") + path;
    QString text = QStringLiteral("postgresql://") + user;
    if (!password.isEmpty())
        text += QStringLiteral(":***");
    text += u'@';
    const bool socket = host.startsWith(u'/');
    if (!socket)
        text += host.contains(u':') ? u'[' + host + u']' : host;
    if (port > 0)
        text += u':' + QString::number(port);
    text += u'/' + database;
    if (socket)
        text += QStringLiteral("?host=") + host;
    return text;
}

} // namespace halvorn
