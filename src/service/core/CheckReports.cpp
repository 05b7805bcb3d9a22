#include "CheckReports.h"

#include "service/transmission/ReportStoreReader.h"
#include "service/transmission/StoredReports.h"

namespace halvorn {

QWidget* CheckReports(const StoredReports& store,
                      const std::function<QWidget*(qsizetype lineCount)>& makeWindow)
{
    const std::optional<QByteArray> bytes = store.read();
    if (!bytes)
        return nullptr;
    const qsizetype lines = ReportStoreReader::countLines(*bytes);
    if (lines <= 7 || !makeWindow)
        return nullptr;
    QWidget* window = makeWindow(lines);
    if (window)
        window->show();
    return window;
}

} // namespace halvorn
