// report-sink: a report server that records every report message it receives.
#include "ReportSink.h"
#include "platform/Version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("report-sink"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Listens for error reports and appends each one, with its arrival time and peer, to a "
        "file or standard output. One connection is one report, ended by the sender's close.\n"
        "The first line on standard output is \"listening <address>:<port>\"."));
    QCoreApplication::setApplicationVersion(QStringLiteral(HALVORN_VERSION));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("TCP port to listen on; 0 picks a free one (default 2003)."),
        QStringLiteral("port"), QStringLiteral("2003"));
    const QCommandLineOption listenOption(
        QStringLiteral("listen"), QStringLiteral("Address to listen on (default 127.0.0.1)."),
        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption outputOption(
        QStringLiteral("output"), QStringLiteral("Append records to this file (default: stdout)."),
        QStringLiteral("file"));
    const QCommandLineOption countOption(
        QStringLiteral("count"), QStringLiteral("Exit after this many reports (default: never)."),
        QStringLiteral("n"));
    const QCommandLineOption utf8Option(
        QStringLiteral("utf8"),
        QStringLiteral("Write the reports' Windows-1252 bytes as UTF-8 text."));
    const QCommandLineOption maxBytesOption(
        QStringLiteral("max-bytes"),
        QStringLiteral("Longest report kept, in bytes; a longer one is cut off (default 1048576)."),
        QStringLiteral("bytes"), QStringLiteral("1048576"));
    const QCommandLineOption maxConnectionsOption(
        QStringLiteral("max-connections"),
        QStringLiteral("Connections open at once; more are turned away, each with a line on "
                       "standard error (default 64)."),
        QStringLiteral("n"), QStringLiteral("64"));
    const QCommandLineOption idleOption(
        QStringLiteral("idle-timeout-ms"),
        QStringLiteral("A connection that sends nothing for this long is recorded as it is and "
                       "closed (default 60000)."),
        QStringLiteral("ms"), QStringLiteral("60000"));
    parser.addOptions({portOption, listenOption, outputOption, countOption, utf8Option,
                       maxBytesOption, maxConnectionsOption, idleOption});
    // Exit status: 0 done, 1 a runtime failure, 2 a bad command line (the tools' one scheme).
    const auto fail = [](const QString& text, int status = 2) {
        std::fprintf(stderr, "report-sink: %s\n", qPrintable(text));
        return status;
    };
    // parse() runs first so that a bad command line gives this message and status 2. After a
    // successful parse, process() only acts on --help and --version.
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(parser.errorText());
    parser.process(app); // --help and --version
    bool ok = false;
    // 0 lets the system pick a free port, which the "listening" line then shows.
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535)
        return fail(QStringLiteral("--port wants a number from 0 to 65535"));
    QHostAddress address;
    // Only a literal IPv4 or IPv6 address is accepted; a host name such as "localhost" fails.
    if (!address.setAddress(parser.value(listenOption)))
        return fail(QStringLiteral("--listen wants an IP address"));
    // count stays 0 when the option is absent, which means there is no limit.
    int count = 0;
    if (parser.isSet(countOption)) {
        count = parser.value(countOption).toInt(&ok);
        if (!ok || count < 1)
            return fail(QStringLiteral("--count wants a number of 1 or more"));
    }
    ReportSink::Options options;
    options.utf8 = parser.isSet(utf8Option);
    // maxBytes is a 64-bit count, so it is read with toLongLong.
    options.maxBytes = parser.value(maxBytesOption).toLongLong(&ok);
    if (!ok || options.maxBytes < 1)
        return fail(QStringLiteral("--max-bytes wants a number of 1 or more"));
    options.maxConnections = parser.value(maxConnectionsOption).toInt(&ok);
    if (!ok || options.maxConnections < 1)
        return fail(QStringLiteral("--max-connections wants a number of 1 or more"));
    options.idleTimeoutMs = parser.value(idleOption).toInt(&ok);
    if (!ok || options.idleTimeoutMs < 1)
        return fail(QStringLiteral("--idle-timeout-ms wants a number of 1 or more"));

    // The same QFile serves both cases. Either a file opened for appending or standard output
    // wrapped in a QFile is handed to the sink as its device, and failing to open either exits
    // with status 1.
    QFile output;
    const bool toFile = parser.isSet(outputOption);
    if (toFile) {
        output.setFileName(parser.value(outputOption));
        if (!output.open(QIODevice::WriteOnly | QIODevice::Append))
            return fail(
                QStringLiteral("cannot open %1: %2").arg(output.fileName(), output.errorString()),
                1);
    } else if (!output.open(stdout, QIODevice::WriteOnly)) {
        return fail(QStringLiteral("cannot write to standard output"), 1);
    }

    ReportSink sink(output, options);
    // Log lines go to standard error, flushed at once, so they do not mix into the records on
    // standard output.
    QObject::connect(&sink, &ReportSink::logLine, &sink, [](const QString& line) {
        std::fprintf(stderr, "report-sink: %s\n", qPrintable(line));
        std::fflush(stderr);
    });
    // The port was checked against 65535 above, so the cast to quint16 cannot wrap.
    if (!sink.listen(address, static_cast<quint16>(port)))
        return fail(QStringLiteral("cannot listen on %1:%2: %3")
                        .arg(address.toString())
                        .arg(port)
                        .arg(sink.errorString()),
                    1);
    // An IPv6 address is shown in brackets so the colon before the port stays unambiguous.
    // serverPort() gives the real port when 0 was asked for.
    const QString shown = sink.address().protocol() == QAbstractSocket::IPv6Protocol
                              ? QStringLiteral("[%1]").arg(sink.address().toString())
                              : sink.address().toString();
    // Flushed so that a script waiting for this first line gets it at once.
    std::printf("listening %s:%u\n", qPrintable(shown), sink.port());
    std::fflush(stdout);

    if (count > 0)
        QObject::connect(&sink, &ReportSink::recorded, &app, [count](int total) {
            if (total >= count)
                QCoreApplication::quit();
        });
    return app.exec();
}
