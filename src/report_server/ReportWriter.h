#pragma once
#include "report_server/ReceivedReport.h"

#include <QList>
#include <QString>

namespace halvorn {

// Where received reports are committed: all of a batch or none of it.
class ReportWriter
{
public:
    virtual ~ReportWriter() = default;
    // True once every report of the batch is durably stored; false, with `error` for the
    // log, when none is (the caller keeps the batch and tries again).
    virtual bool store(const QList<ReceivedReport>& batch, QString& error) = 0;
};

} // namespace halvorn
