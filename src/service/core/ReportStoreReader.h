#pragma once
#include "report_client/ReportClient.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace halvorn {

// One record read back from the store.
struct StoredRecord
{
    ReportTexts texts;
    QString time; // "yyyy-mm-dd hh:mm" as stored
    bool operator==(const StoredRecord&) const = default;
};

// How the store is read: lines end with CR LF (a bare LF ends a line too); a record starts at
// a line that is exactly "--- Error Report ---" and its next six lines are application,
// module, class, procedure, description and date-time; every other line is skipped.
namespace ReportStoreReader {

inline const char RecordMarker[] = "--- Error Report ---";

// The number of lines; a last line without its line end counts too. More than 7 lines means
// at least one whole record.
qsizetype countLines(const QByteArray& store);

// The records in store order. A record cut short by the end of the store (fewer than six
// lines after its marker) is left out.
QList<StoredRecord> readRecords(const QByteArray& store);

} // namespace ReportStoreReader

} // namespace halvorn
