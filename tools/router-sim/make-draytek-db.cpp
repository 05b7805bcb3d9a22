// make-draytek-db: writes a Draytek.db for this machine, with the password enciphered by
// the suite's own cipher, so that Vorlan can be run against a simulated router without
// the settings dialog. The password comes from standard input (first line) or from an
// environment variable, never from the command line; typed on a terminal it is asked for
// twice, without echo. Exit status: 0 written, 1 not written, 2 bad command line.
#include "platform/Failure.h"
#include "platform/TextCodec.h"
#include "report_client/ReportClient.h"
#include "settings/DraytekDb.h"
#include "settings/MachineSerial.h"
#include "settings/modEncriptSerial.h"

#include "platform/Version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <optional>
#include <termios.h>
#include <unistd.h>

namespace {

// The cipher's failures are ours to show: a tool has no report service of its own.
class StderrReports final : public halvorn::ReportService
{
public:
    void report(const halvorn::ReportTexts& t) override
    {
        std::fprintf(stderr, "make-draytek-db: %s: %s\n", t.procedure.toLocal8Bit().constData(),
                     t.description.toLocal8Bit().constData());
    }
};

constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

int fail(const QString& message, int status = ExitFailed)
{
    std::fprintf(stderr, "make-draytek-db: %s\n", message.toLocal8Bit().constData());
    return status;
}

int usage(const QString& message)
{
    std::fprintf(stderr, "make-draytek-db: %s\nTry --help.\n", message.toLocal8Bit().constData());
    return ExitUsage;
}

// The hour as the settings dialog offers it: "1" to "24", no leading zero.
bool isDialogHour(const QString& text)
{
    bool ok = false;
    const int hour = text.toInt(&ok);
    return ok && hour >= 1 && hour <= 24 && QString::number(hour) == text;
}

// One line from standard input, without its line break; nullopt at end of input.
std::optional<QByteArray> readLine()
{
    QByteArray line;
    int c;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n') {
        if (line.size() < 4096)
            line.append(static_cast<char>(c));
    }
    if (c == EOF && line.isEmpty())
        return std::nullopt;
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// Asks on the terminal with echo off, and restores it whatever happens.
std::optional<QByteArray> askWithoutEcho(const char* prompt)
{
    termios saved{};
    const bool terminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    auto line = readLine();
    if (terminal)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    return line;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes FOLDER/Draytek.db for this machine: the router address, the password\n"
        "enciphered with this machine's key, and the hour. The password is read from the\n"
        "first line of standard input (on a terminal: asked twice, without echo), or\n"
        "from the environment variable named by --password-env.\n"
        "Exit status: 0 written, 1 not written, 2 bad command line."));
    QCoreApplication::setApplicationVersion(QStringLiteral(HALVORN_VERSION));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption folder(QStringLiteral("folder"),
                                    QStringLiteral("Folder to write Draytek.db into."),
                                    QStringLiteral("FOLDER"));
    const QCommandLineOption host(QStringLiteral("host"),
                                  QStringLiteral("Router host name or address (line 1)."),
                                  QStringLiteral("HOST"));
    const QCommandLineOption hour(QStringLiteral("hour"),
                                  QStringLiteral("Restart hour, 1 to 24 (line 3; default 6)."),
                                  QStringLiteral("H"), QStringLiteral("6"));
    const QCommandLineOption passwordEnv(
        QStringLiteral("password-env"),
        QStringLiteral("Take the password from this environment variable."),
        QStringLiteral("NAME"));
    parser.addOptions({folder, host, hour, passwordEnv});
    if (!parser.parse(QCoreApplication::arguments()))
        return usage(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("make-draytek-db %s\n", HALVORN_VERSION);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("unexpected argument: ") +
                     parser.positionalArguments().first());
    if (!parser.isSet(folder) || !parser.isSet(host) || parser.value(host).isEmpty())
        return usage(QStringLiteral("--folder and a non-empty --host are required"));
    if (!isDialogHour(parser.value(hour)))
        return usage(
            QStringLiteral("--hour wants one of 1 to 24, as the dialog offers them; not \"%1\"")
                .arg(parser.value(hour)));

    QString password;
    if (parser.isSet(passwordEnv)) {
        const QByteArray name = parser.value(passwordEnv).toLocal8Bit();
        if (!qEnvironmentVariableIsSet(name.constData()))
            return usage(QStringLiteral("the environment variable %1 is not set")
                             .arg(parser.value(passwordEnv)));
        password = qEnvironmentVariable(name.constData());
    } else if (::isatty(STDIN_FILENO)) {
        // As passwd does: twice, not shown, the same both times.
        const auto first = askWithoutEcho("Router password: ");
        const auto second = first ? askWithoutEcho("Router password again: ") : std::nullopt;
        if (!first || !second)
            return fail(QStringLiteral("no password given"));
        if (*first != *second)
            return fail(QStringLiteral("the two passwords differ"));
        password = QString::fromUtf8(*first);
    } else {
        password = QString::fromUtf8(readLine().value_or(QByteArray()));
    }
    if (password.isEmpty())
        return fail(QStringLiteral("the password is empty"));

    halvorn::MachineSerial serial;
    StderrReports reports;
    halvorn::modEncriptSerial cipher(serial, reports);
    // Refuse what would not come back as typed: Vorlan would then offer another password.
    if (const auto at = cipher.firstUnstorableCharacter(password))
        return fail(QStringLiteral("the password's character %1 cannot be stored with this "
                                   "machine's key")
                        .arg(*at + 1));
    const QString enciphered = cipher.EncriptSerial(password);
    if (enciphered.isEmpty())
        return fail(QStringLiteral("the password could not be enciphered"));

    const auto db = halvorn::DraytekDb::inFolder(parser.value(folder));
    try {
        db.write(parser.value(host), enciphered, parser.value(hour));
    } catch (const halvorn::Failure& failure) {
        return fail(failure.description);
    }
    return 0;
}
