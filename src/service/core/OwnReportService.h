#pragma once
#include "report_client/ReportClient.h"

namespace halvorn {

class ReportStore;
class SystemLog;

// Where the service's own modules (the registry module) report their failures. A report
// to the service from inside the service would wait for itself on the bus, and one about
// reading the "Show" setting cannot itself ask that setting; so it is stored for the
// pending-reports offer and written to the system log.
class OwnReportService final : public ReportService
{
public:
    OwnReportService(ReportStore& store, SystemLog& log) : m_store(store), m_log(log) {}
    void report(const ReportTexts& texts) override;

private:
    ReportStore& m_store;
    SystemLog& m_log;
};

} // namespace halvorn
