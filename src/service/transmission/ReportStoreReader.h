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

// One line of the store: its text without the line end, and the offset just past its line
// end (where the next line begins).
struct Line
{
    QByteArray text;
    qsizetype next = 0;
};

// The lines in store order; a last line without its line end counts too.
QList<Line> splitLines(const QByteArray& store);

// The number of lines. More than 7 lines means at least one whole record.
qsizetype countLines(const QByteArray& store);

// The six lines after a marker as a record (Windows-1252 decoded); `fields` holds six lines.
StoredRecord recordFrom(const QList<QByteArray>& fields);

// The records in store order. A record cut short by the end of the store (fewer than six
// lines after its marker) is left out.
QList<StoredRecord> readRecords(const QByteArray& store);

} // namespace ReportStoreReader

} // namespace halvorn
