// A client of the error-report service for end-to-end tests and benchmarks.
//   mendwell-test-client report <count> <prefix>
//       <count> reports through the bus, one after the other, described "<prefix> <i>";
//       prints "returned <prefix> <i>" for each call the service answered.
//   mendwell-test-client append <count> <prefix>
//       <count> records appended straight to the store, as the service appends them.
#include "platform/Clock.h"
#include "platform/SystemLog.h"
#include "report_client/ReportClient.h"
#include "service/core/ReportStore.h"
#include "service/system/modDirectorios.h"

#include "support/Recorders.h"

#include <QCoreApplication>
#include <cstdio>

using namespace halvorn;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    const QString mode = args.at(1);
    const int count = args.at(2).toInt();
    const QString prefix = args.at(3);

    test::RecordingLog log;
    if (mode == QLatin1String("report")) {
        BusReportService service(log);
        for (int i = 0; i < count; ++i) {
            const QString description = prefix + u' ' + QString::number(i);
            log.lines.clear();
            service.report({QStringLiteral("Halvorn Software"), QStringLiteral("Load"),
                            QStringLiteral("Client"), QStringLiteral("Run"), description});
            if (log.lines.isEmpty())
                std::printf("returned %s\n", description.toUtf8().constData());
            else
                std::printf("failed %s: %s\n", description.toUtf8().constData(),
                            log.lines.constFirst().toUtf8().constData());
            std::fflush(stdout);
        }
        return 0;
    }
    if (mode == QLatin1String("append")) {
        SystemClock clock;
        test::RecordingMessageBox boxes;
        ReportStore store([] { return ObterPastaEspecial(CSIDL_COMMON_APPDATA); }, boxes, log,
                          clock);
        for (int i = 0; i < count; ++i) {
            if (store.append({QStringLiteral("Halvorn Software"), QStringLiteral("Load"),
                              QStringLiteral("Client"), QStringLiteral("Append"),
                              prefix + u' ' + QString::number(i)}) !=
                ReportStore::AppendResult::Stored)
                return 1;
        }
        return 0;
    }
    return 2;
}
