/*
 * Logs an internal report as one error line and appends it to the store, with no dialog and no bus
 * call.
 */
#include "OwnReportService.h"

#include "platform/SystemLog.h"
#include "service/core/ReportStore.h"

namespace halvorn {

void OwnReportService::report(const ReportTexts& t)
{
    m_log.error(QStringLiteral("%1 / %2 / %3 / %4: %5")
                    .arg(t.application, t.module, t.className, t.procedure, t.description));
    m_store.append(t);
}

} // namespace halvorn
