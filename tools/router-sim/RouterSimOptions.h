#pragma once
#include "RouterConsole.h"

#include <QHostAddress>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

namespace halvorn::sim {

// Everything the simulator is told on its command line.
struct RouterSimOptions
{
    QHostAddress listen = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 23; // 0: any free port
    RouterConsoleConfig console;
    bool iac = false;      // send telnet option negotiation on connect
    bool iacSplit = false; // ... cut in the middle of a command, in two packets
    int closeDelayMs = 0;  // after the echo of "sys reboot", before closing
    int timeoutMs = 0;     // give up after this long without "sys reboot"; 0: never
    bool once = false;     // serve one connection only, then exit
    bool flood = false;    // send text without any prompt, as fast as the client takes it
};

struct ParsedOptions
{
    std::optional<RouterSimOptions> options; // empty: print `message` and exit
    QString message;                         // help text, or what is wrong
    bool isError = false;
};

// The environment variable that may carry the router password, so that it need not appear
// on a command line (where every user can read it).
inline constexpr const char* PasswordVariable = "ROUTER_SIM_PASSWORD";

// `arguments` includes the program name, as QCoreApplication::arguments() gives it.
ParsedOptions parseRouterSimOptions(const QStringList& arguments,
                                    const QProcessEnvironment& environment);

// Text options accept the escapes \r \n \t \\ and \xHH; the result is Windows-1252 bytes.
// Empty when an escape is malformed.
std::optional<QByteArray> unescapeText(const QString& text);

} // namespace halvorn::sim
