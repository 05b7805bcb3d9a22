/*
 * Turns report-server's arguments and environment into a ParsedOptions. parseServerOptions
 * declares the options, then checks them in a fixed order and stops at the first error, returning
 * Help or Version text before any value is checked. Endpoints go through parseEndpoint, the token
 * through a trim or readTokenFile, and counts through positive. defaultDataFolder supplies both
 * the help text's default and the default database path. The last check, that a page off loopback
 * has a token, needs both --http and the token, so it runs after both are known.
 */
#include "ServerOptions.h"

#include "platform/Version.h"

#include <QCommandLineParser>
#include <QDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvorn {

namespace {
// Limit on the token file's size; the read below asks for one byte more so that a larger file is
// caught.
constexpr qint64 MaxTokenFileBytes = 4096;

// The token file's text, trimmed; an error for anything but a small regular file (a FIFO
// or a device is never waited on).
bool readTokenFile(const QString& path, QString& token, QString& error)
{
    // O_NONBLOCK lets the open return at once even on a FIFO with no writer; the file's type is
    // only checked afterwards, with fstat on the same descriptor.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error =
            QStringLiteral("cannot read the token file %1: %2").arg(path, qt_error_string(errno));
        return false;
    }
    struct stat st
    {
    };
    QByteArray bytes;
    // Only a regular file of at most 4096 bytes is read; a failing fstat counts as the wrong type.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= MaxTokenFileBytes;
    if (ok) {
        // A buffer of 4097 bytes: a read that fills it means the file grew past the limit after
        // fstat, and n > 4096 then fails. One read is made, and its result is the text.
        bytes.resize(MaxTokenFileBytes + 1);
        const ssize_t n = ::read(fd, bytes.data(), bytes.size());
        ok = n >= 0 && n <= MaxTokenFileBytes;
        bytes.resize(ok ? n : 0);
    }
    ::close(fd);
    // Open failures report errno above; every later failure (type, size or read) gets this one
    // message.
    if (!ok) {
        error = QStringLiteral("the token file %1 must be a regular file of at most %2 bytes")
                    .arg(path)
                    .arg(MaxTokenFileBytes);
        return false;
    }
    // Trimming drops the line break an editor leaves at the end, so a file of only spaces or
    // newlines counts as empty.
    token = QString::fromUtf8(bytes).trimmed();
    if (token.isEmpty()) {
        error = QStringLiteral("the token file %1 is empty").arg(path);
        return false;
    }
    return true;
}

// True, and sets value, only for a whole number from 1 up to the int maximum; text that is not a
// number, overflows int, or is 0 or negative leaves value untouched.
bool positive(const QString& text, int& value)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n <= 0)
        return false;
    value = n;
    return true;
}
} // namespace

bool parseEndpoint(const QString& text, QHostAddress& address, quint16& port)
{
    // The last colon splits host from port, so the colons of a bracketed IPv6 address stay in the
    // host: "[::1]:2003" gives host "[::1]" and port 2003.
    const qsizetype colon = text.lastIndexOf(u':');
    // -1 (no colon at all) and 0 (an empty host, as in ":2003") are both refused.
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    bool ok = false;
    const uint p = text.mid(colon + 1).toUInt(&ok);
    // An empty or non-numeric port fails toUInt; port 0 passes and means any free port.
    if (!ok || p > 65535)
        return false;
    if (host.startsWith(u'[') && host.endsWith(u']')) {
        host = host.mid(1, host.size() - 2);
        if (!host.contains(u':'))
            return false;
    } else if (host.contains(u':')) {
        return false; // an IPv6 address goes in brackets
    }
    QHostAddress parsed;
    // "localhost" is mapped straight to the IPv4 loopback rather than looked up; any other name
    // fails setAddress, which takes only literal addresses.
    if (host == QLatin1String("localhost"))
        parsed = QHostAddress(QHostAddress::LocalHost);
    else if (!parsed.setAddress(host))
        return false;
    // The outputs are written only here, so a failed parse leaves the caller's values as they
    // were.
    address = parsed;
    port = quint16(p);
    return true;
}

QString endpointText(const QHostAddress& address, quint16 port)
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

QString defaultDataFolder(const QProcessEnvironment& environment)
{
    // STATE_DIRECTORY may hold several folders separated by colons; only the first is used.
    const QString state = environment.value(QStringLiteral("STATE_DIRECTORY"));
    if (!state.isEmpty())
        return state.section(u':', 0, 0);
    QString data = environment.value(QStringLiteral("XDG_DATA_HOME"));
    if (data.isEmpty())
        data = environment.value(QStringLiteral("HOME")) + QStringLiteral("/.local/share");
    return data + QStringLiteral("/halvorn-report-server");
}

ParsedOptions parseServerOptions(const QStringList& arguments,
                                 const QProcessEnvironment& environment)
{
    ParsedOptions parsed;
    ServerOptions& o = parsed.options;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Receives the error reports of the Halvorn programs on a TCP port, keeps them in a "
        "database (SQLite, or PostgreSQL) and shows the problems on a web page."));
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("The report port (default 0.0.0.0:2003)."),
                                    QStringLiteral("ADDR:PORT"));
    const QCommandLineOption http(QStringLiteral("http"),
                                  QStringLiteral("The web page (default 127.0.0.1:8080)."),
                                  QStringLiteral("ADDR:PORT"));
    const QCommandLineOption database(
        QStringLiteral("database"),
        QStringLiteral("sqlite:///path/to/file.db or postgresql://user@host[:port]/db "
                       "(default: sqlite, reports.db in %1).")
            .arg(defaultDataFolder(environment)),
        QStringLiteral("URL"));
    const QCommandLineOption token(QStringLiteral("token"),
                                   QStringLiteral("The page's access key (visible to other "
                                                  "users in the process list: prefer "
                                                  "--token-file)."),
                                   QStringLiteral("TEXT"));
    const QCommandLineOption tokenFile(QStringLiteral("token-file"),
                                       QStringLiteral("A file holding the page's access key."),
                                       QStringLiteral("FILE"));
    const QCommandLineOption maxConnections(
        QStringLiteral("max-connections"),
        QStringLiteral("Report connections open at once; more wait (default 256)."),
        QStringLiteral("N"));
    const QCommandLineOption idleTimeout(
        QStringLiteral("idle-timeout"),
        QStringLiteral("A report connection silent this long is closed (default 60)."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version."));
    parser.addOptions(
        {listen, http, database, token, tokenFile, maxConnections, idleTimeout, help, version});

    // Every error path goes through fail, which marks the outcome and returns a copy of parsed
    // with whatever options were filled so far.
    const auto fail = [&](const QString& error) {
        parsed.outcome = ParsedOptions::Outcome::Error;
        parsed.text = error;
        return parsed;
    };
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    // Help is checked before version, so giving both prints the help; either one skips every later
    // check, even of values that would fail.
    if (parser.isSet(help)) {
        parsed.outcome = ParsedOptions::Outcome::Help;
        parsed.text = parser.helpText();
        return parsed;
    }
    if (parser.isSet(version)) {
        parsed.outcome = ParsedOptions::Outcome::Version;
        parsed.text = QStringLiteral("report-server " HALVORN_VERSION);
        return parsed;
    }
    // Only the first unexpected word is named.
    if (!parser.positionalArguments().isEmpty())
        return fail(
            QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first()));
    // Each endpoint is checked only when given; otherwise ServerOptions' default stands.
    if (parser.isSet(listen) && !parseEndpoint(parser.value(listen), o.listenAddress, o.listenPort))
        return fail(QStringLiteral("--listen takes ADDR:PORT (such as 0.0.0.0:2003 or "
                                   "[::1]:2003), not \"%1\"")
                        .arg(parser.value(listen)));
    if (parser.isSet(http) && !parseEndpoint(parser.value(http), o.httpAddress, o.httpPort))
        return fail(QStringLiteral("--http takes ADDR:PORT (such as 127.0.0.1:8080), not \"%1\"")
                        .arg(parser.value(http)));
    o.database = parser.isSet(database) ? parser.value(database)
                                        : QStringLiteral("sqlite://") +
                                              QDir::cleanPath(defaultDataFolder(environment)) +
                                              QStringLiteral("/reports.db");
    // The two token sources exclude each other, and this is checked before either is read, so the
    // file is not opened when both are given.
    if (parser.isSet(token) && parser.isSet(tokenFile))
        return fail(QStringLiteral("give --token or --token-file, not both"));
    if (parser.isSet(token)) {
        // Trimmed like the file's text, so a token of only spaces is refused as empty.
        o.token = parser.value(token).trimmed();
        if (o.token.isEmpty())
            return fail(QStringLiteral("--token is empty"));
    }
    if (parser.isSet(tokenFile)) {
        QString error;
        if (!readTokenFile(parser.value(tokenFile), o.token, error))
            return fail(error);
    }
    // Counts must be 1 or more; there is no upper bound here.
    if (parser.isSet(maxConnections) && !positive(parser.value(maxConnections), o.maxConnections))
        return fail(QStringLiteral("--max-connections takes a whole number above 0"));
    if (parser.isSet(idleTimeout) && !positive(parser.value(idleTimeout), o.idleTimeoutSeconds))
        return fail(QStringLiteral("--idle-timeout takes a whole number of seconds above 0"));
    if (!o.httpAddress.isLoopback() && o.token.isEmpty())
        return fail(QStringLiteral("the page at %1 would be open to anyone on the network: "
                                   "give it an access key with --token-file (or --token), or "
                                   "keep it on loopback (--http 127.0.0.1:PORT)")
                        .arg(endpointText(o.httpAddress, o.httpPort)));
    return parsed;
}

} // namespace halvorn
