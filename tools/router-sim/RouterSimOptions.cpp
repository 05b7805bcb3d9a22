/*
 * Turns the command line and environment into RouterSimOptions, or into a message to print.
 * unescapeText converts text options into the bytes the console sends. parseRouterSimOptions
 * validates each option in turn and returns at the first problem with isError set. Help and
 * version return only a message without isError, so the caller prints it and exits successfully,
 * and a result with options set carries no message.
 */
#include "RouterSimOptions.h"

#include "platform/TextCodec.h"
#include "platform/Version.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>

#include <utility>

namespace halvorn::sim {

// Literal characters collect in run and pass through toAnsi together, while a \xHH byte is
// appended raw and bypasses that conversion. run is flushed first so the order is kept: "A\x1Bb"
// gives the byte for A, then 0x1B, then the byte for b.
std::optional<QByteArray> unescapeText(const QString& text)
{
    QByteArray out;
    QString run;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\\')) {
            run += c;
            continue;
        }
        // A backslash as the last character has nothing to escape and makes the whole text
        // malformed.
        if (i + 1 >= text.size())
            return std::nullopt;
        const QChar e = text[++i];
        if (e == QLatin1Char('r'))
            run += QLatin1Char('\r');
        else if (e == QLatin1Char('n'))
            run += QLatin1Char('\n');
        else if (e == QLatin1Char('t'))
            run += QLatin1Char('\t');
        else if (e == QLatin1Char('\\'))
            run += QLatin1Char('\\');
        else if (e == QLatin1Char('x') && i + 2 < text.size()) {
            // Here i is at the x, so both hex digits must exist: "\x4" at the end fails the length
            // check and falls to the final else. Two hex digits are at most FF, so the cast to
            // char keeps the value.
            bool ok = false;
            const uint byte = text.mid(i + 1, 2).toUInt(&ok, 16);
            if (!ok)
                return std::nullopt;
            out += toAnsi(std::exchange(run, {}));
            out += static_cast<char>(byte);
            // Skips the two digits; the loop's ++i then moves past them.
            i += 2;
        } else
            return std::nullopt;
    }
    // A text without escapes comes back as one toAnsi conversion of the whole string, and an empty
    // text is valid rather than malformed.
    return out + toAnsi(run);
}

ParsedOptions parseRouterSimOptions(const QStringList& arguments,
                                    const QProcessEnvironment& environment)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulates a router's telnet console for the reboot client Vorlan.\n"
                       "Prints the conversation (the password masked) and exits with\n"
                       "  0  \"sys reboot\" was received (the connection is then closed)\n"
                       "  1  no \"sys reboot\": the client left (with --once), --timeout-ms\n"
                       "     elapsed, or the port cannot be listened on (the last line says)\n"
                       "  2  bad command line\n"
                       "The first line of output is \"listening ADDR:PORT\".\n"
                       "Texts accept the escapes \\r \\n \\t \\\\ and \\xHH.\n"
                       "The password is taken from --password-file, else from the\n"
                       "environment variable ROUTER_SIM_PASSWORD, else from --password\n"
                       "(visible to every user in the process list), else \"secret\"."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version."));
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Address to listen on (default 127.0.0.1)."),
                                    QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("TCP port (default 23; 0 = any free port)."),
                                  QStringLiteral("N"), QStringLiteral("23"));
    const QCommandLineOption password(QStringLiteral("password"),
                                      QStringLiteral("The administrator password."),
                                      QStringLiteral("TEXT"));
    const QCommandLineOption passwordFile(
        QStringLiteral("password-file"),
        QStringLiteral("Read the password from the first line of FILE."), QStringLiteral("FILE"));
    const QCommandLineOption account(QStringLiteral("account"),
                                     QStringLiteral("The account name accepted (default admin)."),
                                     QStringLiteral("NAME"), QStringLiteral("admin"));
    const QCommandLineOption accountPrompt(
        QStringLiteral("account-prompt"),
        QStringLiteral("Prompt for the account (default \"Account:\"; e.g. \"Username:\")."),
        QStringLiteral("TEXT"), QStringLiteral("Account:"));
    const QCommandLineOption passwordPrompt(
        QStringLiteral("password-prompt"),
        QStringLiteral("Prompt for the password (default \"Password: \")."), QStringLiteral("TEXT"),
        QStringLiteral("Password: "));
    const QCommandLineOption commandPrompt(
        QStringLiteral("command-prompt"),
        QStringLiteral("Command prompt (default \"DrayTek> \"; e.g. \"> \", \"Vigor> \")."),
        QStringLiteral("TEXT"), QStringLiteral("DrayTek> "));
    const QCommandLineOption greeting(QStringLiteral("greeting"),
                                      QStringLiteral("Text sent before the account prompt."),
                                      QStringLiteral("TEXT"));
    const QCommandLineOption reprompt(
        QStringLiteral("reprompt"),
        QStringLiteral("After a wrong login ask again for the account (default) or the password."),
        QStringLiteral("account|password"), QStringLiteral("account"));
    const QCommandLineOption badReply(
        QStringLiteral("bad-reply"),
        QStringLiteral("Answer a wrong login with a line containing \"Bad\" and nothing more."));
    const QCommandLineOption badText(QStringLiteral("bad-text"),
                                     QStringLiteral("That line (default \"Bad login, access "
                                                    "denied\")."),
                                     QStringLiteral("TEXT"));
    const QCommandLineOption iac(
        QStringLiteral("iac"),
        QStringLiteral("Start with telnet option negotiation (IAC WILL/DO sequences)."));
    const QCommandLineOption iacSplit(
        QStringLiteral("iac-split"),
        QStringLiteral("Like --iac, cut inside a sequence and sent in two packets."));
    const QCommandLineOption closeDelay(
        QStringLiteral("close-delay-ms"),
        QStringLiteral("Wait after echoing \"sys reboot\" before closing (default 0)."),
        QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption timeout(
        QStringLiteral("timeout-ms"),
        QStringLiteral("Give up after this long without \"sys reboot\" (default 0 = never)."),
        QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption once(
        QStringLiteral("once"),
        QStringLiteral("Serve one connection only and exit when it ends (without it,\n"
                       "serve connections until one sends \"sys reboot\")."));
    const QCommandLineOption flood(
        QStringLiteral("flood"),
        QStringLiteral("Instead of the console, send lines without any prompt to every client,\n"
                       "as fast as it takes them, until it leaves."));
    parser.addOptions({help,         version,    listen,        port,           password,
                       passwordFile, account,    accountPrompt, passwordPrompt, commandPrompt,
                       greeting,     reprompt,   badReply,      badText,        iac,
                       iacSplit,     closeDelay, timeout,       once,           flood});

    ParsedOptions result;
    // Returns a copy of result with the message and isError set and options still empty, so each
    // check can end parsing with one return.
    const auto fail = [&result](const QString& message) {
        result.message = message;
        result.isError = true;
        return result;
    };
    // Unknown options and missing values are reported in the parser's own message.
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    // Help and version take precedence over the checks that follow, and return without options and
    // without isError.
    if (parser.isSet(help)) {
        result.message = parser.helpText();
        return result;
    }
    if (parser.isSet(version)) {
        result.message = QStringLiteral("router-sim %1\n").arg(QStringLiteral(HALVORN_VERSION));
        return result;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument: ") + parser.positionalArguments().first());

    RouterSimOptions o;
    // setAddress takes only a literal IPv4 or IPv6 address, not a host name.
    if (!o.listen.setAddress(parser.value(listen)))
        return fail(QStringLiteral("--listen: not an IP address: ") + parser.value(listen));
    bool ok = false;
    const uint portNumber = parser.value(port).toUInt(&ok);
    // 0 passes and lets the system pick a port; anything above 65535 or not an unsigned number is
    // refused.
    if (!ok || portNumber > 65535)
        return fail(QStringLiteral("--port: not a port number: ") + parser.value(port));
    o.port = static_cast<quint16>(portNumber);

    // Leaves into unchanged on failure; negative values and text that is not an integer are
    // rejected.
    const auto nonNegative = [&](const QCommandLineOption& option, int& into) {
        bool good = false;
        const int v = parser.value(option).toInt(&good);
        if (!good || v < 0)
            return false;
        into = v;
        return true;
    };
    if (!nonNegative(closeDelay, o.closeDelayMs))
        return fail(QStringLiteral("--close-delay-ms: not a number of milliseconds"));
    if (!nonNegative(timeout, o.timeoutMs))
        return fail(QStringLiteral("--timeout-ms: not a number of milliseconds"));

    // An option that is neither set nor has a default keeps the RouterConsoleConfig value, so
    // without --greeting or --bad-text the struct's texts stay. Options with a default always pass
    // through unescapeText, even when not given.
    const auto text = [&](const QCommandLineOption& option, QByteArray& into) {
        if (!parser.isSet(option) && option.defaultValues().isEmpty())
            return true;
        const auto bytes = unescapeText(parser.value(option));
        if (!bytes)
            return false;
        into = *bytes;
        return true;
    };
    // Each text option is paired with the config field it fills. On failure the message names the
    // option by its first name, as in "--greeting: malformed escape".
    for (const auto& [option, field] : {std::pair{&account, &o.console.account},
                                        {&accountPrompt, &o.console.accountPrompt},
                                        {&passwordPrompt, &o.console.passwordPrompt},
                                        {&commandPrompt, &o.console.commandPrompt},
                                        {&greeting, &o.console.greeting},
                                        {&badText, &o.console.badReply}}) {
        if (!text(*option, *field))
            return fail(QStringLiteral("--%1: malformed escape").arg(option->names().first()));
    }

    // Password sources in falling priority are the file, then the environment, then --password;
    // with none of them, the struct's default stays.
    if (parser.isSet(passwordFile)) {
        QFile f(parser.value(passwordFile));
        if (!f.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("--password-file: cannot read ") + f.fileName());
        // Only the first line is read, with a bounded length. Trailing CR and LF are stripped, so
        // a file saved with CRLF endings gives the same password as one with LF, and the bytes are
        // read as UTF-8 before toAnsi.
        QByteArray line = f.readLine(4096);
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        o.console.password = toAnsi(QString::fromUtf8(line));
    } else if (environment.contains(QLatin1String(PasswordVariable))) {
        o.console.password = toAnsi(environment.value(QLatin1String(PasswordVariable)));
    } else if (parser.isSet(password)) {
        o.console.password = toAnsi(parser.value(password));
    }
    // A variable that is set but empty still outranks --password and then fails here:
    // ROUTER_SIM_PASSWORD set to nothing, together with --password x, ends in this error. An empty
    // file or an empty first line fails the same way.
    if (o.console.password.isEmpty())
        return fail(QStringLiteral("the password is empty"));

    // The reprompt value is checked even when --bad-reply is given, so a wrong value fails either
    // way; --bad-reply then overrides the choice.
    const QString wrong = parser.value(reprompt);
    if (wrong == QLatin1String("account"))
        o.console.wrongLogin = WrongLogin::AccountPrompt;
    else if (wrong == QLatin1String("password"))
        o.console.wrongLogin = WrongLogin::PasswordPrompt;
    else
        return fail(QStringLiteral("--reprompt: expected account or password"));
    if (parser.isSet(badReply))
        o.console.wrongLogin = WrongLogin::BadReply;

    // --iac-split implies --iac, because the server sends the negotiation only when iac is set and
    // only then looks at iacSplit to cut it.
    o.iac = parser.isSet(iac) || parser.isSet(iacSplit);
    o.iacSplit = parser.isSet(iacSplit);
    o.once = parser.isSet(once);
    o.flood = parser.isSet(flood);
    // options is set only here, after every check has passed.
    result.options = o;
    return result;
}

} // namespace halvorn::sim
