// db-client: a stand-in for a database program that uses the service's connection notices.
#include "DbClient.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("db-client"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays a database program on the session bus: shows the service's reconnect notice "
        "(\"A tentar ligar\"), waits, removes it and asks for \"Ligado\" or \"Desligado.\". "
        "Prints each step on standard output."));
    parser.addHelpOption();
    const QCommandLineOption noFrm(QStringLiteral("no-frm"),
                                   QStringLiteral("Call without the window object (Frm)."));
    const QCommandLineOption reconnect(
        QStringLiteral("reconnect-ms"),
        QStringLiteral("Milliseconds the pretend reconnection takes; 0 waits for Cancelar."),
        QStringLiteral("ms"), QStringLiteral("3000"));
    const QCommandLineOption outcome(QStringLiteral("outcome"),
                                     QStringLiteral("ok (\"Ligado\") or bad (\"Desligado.\")."),
                                     QStringLiteral("ok|bad"), QStringLiteral("ok"));
    const QCommandLineOption hang(
        QStringLiteral("hang-in-cancel"),
        QStringLiteral("Take SQLCancelConnection and never answer it (a program that hangs)."));
    const QCommandLineOption keepOpen(QStringLiteral("keep-open"),
                                      QStringLiteral("Stay open after the outcome notice."));
    parser.addOptions({noFrm, reconnect, outcome, hang, keepOpen});
    // process() exits the program on --help or on an unknown option.
    parser.process(app);

    bool ok = false;
    DbClient::Options options;
    options.frm = !parser.isSet(noFrm);
    // The default is "3000". A non-number or a negative value shows the help and exits with status
    // 2. 0 is allowed and means the notice waits for a cancel.
    options.reconnectMs = parser.value(reconnect).toInt(&ok);
    if (!ok || options.reconnectMs < 0)
        parser.showHelp(2);
    const QString result = parser.value(outcome);
    // Only "ok" and "bad" are accepted; anything else shows the help and exits with status 2.
    if (result != u"ok" && result != u"bad")
        parser.showHelp(2);
    options.connected = result == u"ok";
    options.hangInCancel = parser.isSet(hang);
    options.keepOpen = parser.isSet(keepOpen);

    DbClient window(QDBusConnection::sessionBus(), options);
    window.show();
    // If start() fails, main returns 1 without entering the event loop.
    if (!window.start())
        return 1;
    return app.exec();
}
