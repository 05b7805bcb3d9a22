// router-sim: a router telnet console on loopback for dry runs and tests of Vorlan.
#include "RouterServer.h"
#include "RouterSimOptions.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const auto parsed = halvorn::sim::parseRouterSimOptions(
        QCoreApplication::arguments(), QProcessEnvironment::systemEnvironment());
    if (!parsed.options) {
        const QByteArray text = parsed.message.toLocal8Bit();
        if (parsed.isError) {
            std::fprintf(stderr, "router-sim: %s\nTry --help.\n", text.constData());
            return halvorn::sim::ExitCode::Usage;
        }
        std::fputs(text.constData(), stdout);
        return 0;
    }

    // Line by line and flushed: a test or script reads the first line while we run.
    halvorn::sim::RouterServer server(*parsed.options, [](const QString& line) {
        std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
    });
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "router-sim: %s\n", error.toLocal8Bit().constData());
        return halvorn::sim::ExitCode::CannotListen;
    }
    QObject::connect(&server, &halvorn::sim::RouterServer::finished, &app, &QCoreApplication::exit,
                     Qt::QueuedConnection);
    return QCoreApplication::exec();
}
