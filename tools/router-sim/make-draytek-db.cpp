// make-draytek-db: writes a Draytek.db for this machine, with the password enciphered by
// the suite's own cipher, so that Vorlan can be run against a simulated router without
// the settings dialog. The password comes from standard input (first line) or from an
// environment variable, never from the command line.
#include "platform/Failure.h"
#include "platform/TextCodec.h"
#include "report_client/ReportClient.h"
#include "settings/DraytekDb.h"
#include "settings/MachineSerial.h"
#include "settings/modEncriptSerial.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <cstdio>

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

int fail(const QString& message)
{
    std::fprintf(stderr, "make-draytek-db: %s\n", message.toLocal8Bit().constData());
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes FOLDER/Draytek.db for this machine: the router address, the password\n"
        "enciphered with this machine's key, and the hour. The password is read from the\n"
        "first line of standard input, or from the environment variable named by\n"
        "--password-env."));
    parser.addHelpOption();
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
    parser.process(app);
    if (!parser.isSet(folder) || !parser.isSet(host) || parser.value(host).isEmpty())
        return fail(QStringLiteral("--folder and a non-empty --host are required (see --help)"));

    QString password;
    if (parser.isSet(passwordEnv)) {
        const QByteArray name = parser.value(passwordEnv).toLocal8Bit();
        if (!qEnvironmentVariableIsSet(name.constData()))
            return fail(QStringLiteral("the environment variable %1 is not set")
                            .arg(parser.value(passwordEnv)));
        password = qEnvironmentVariable(name.constData());
    } else {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read standard input"));
        QByteArray line = in.readLine(4096);
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        password = QString::fromUtf8(line);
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
