#pragma once
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace halvorn {

// report-server's command line. The options are fixed (scripts and the package rely on them):
//   --listen ADDR:PORT    the report port (default 0.0.0.0:2003)
//   --http ADDR:PORT      the web page (default 127.0.0.1:8080)
//   --database URL        sqlite:///path/file.db (default: reports.db in the data folder)
//                         or postgresql://user@host[:port]/db
//   --token TEXT | --token-file FILE   the page's access key; required for a page address
//                         other than loopback
//   --max-connections N, --idle-timeout SECONDS
//   --help, --version
// A port of 0 takes any free one (the start-up lines say which).
struct ServerOptions
{
    QHostAddress listenAddress{QHostAddress::AnyIPv4};
    quint16 listenPort = 2003;
    QHostAddress httpAddress{QHostAddress::LocalHost};
    quint16 httpPort = 8080;
    QString database;
    QString token;
    int maxConnections = 256;
    int idleTimeoutSeconds = 60;
};

struct ParsedOptions
{
    ServerOptions options;
    enum class Outcome { Run, Help, Version, Error } outcome = Outcome::Run;
    QString text; // the help text, or the error
};

// `arguments` include the program name first, as QCoreApplication::arguments() gives them.
ParsedOptions parseServerOptions(const QStringList& arguments,
                                 const QProcessEnvironment& environment);

// The folder the default database goes in: $STATE_DIRECTORY (systemd's StateDirectory=),
// else $XDG_DATA_HOME/halvorn-report-server, else ~/.local/share/halvorn-report-server.
QString defaultDataFolder(const QProcessEnvironment& environment);

// "ADDR:PORT" as the command line takes it: an IPv4 address, an IPv6 address in brackets,
// or "localhost"; false when it is none of these.
bool parseEndpoint(const QString& text, QHostAddress& address, quint16& port);
QString endpointText(const QHostAddress& address, quint16 port);

} // namespace halvorn
