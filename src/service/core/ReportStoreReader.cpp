/*
 * Splits the store's bytes into lines and reads records back from them. A record is a marker line
 * plus the six lines after it, and any line outside a record is skipped.
 */
#include "ReportStoreReader.h"

#include "platform/TextCodec.h"

namespace halvorn::ReportStoreReader {

namespace {
QList<QByteArray> splitLines(const QByteArray& store)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    while (start < store.size()) {
        const qsizetype lf = store.indexOf('\n', start);
        if (lf < 0) {
            lines.append(store.mid(start));
            break;
        }
        qsizetype end = lf;
        // Only a CR directly before the LF is dropped, so "a\r\n" gives "a" while a CR elsewhere
        // stays in the line; an empty store gives no lines.
        if (end > start && store.at(end - 1) == '\r')
            --end;
        lines.append(store.mid(start, end - start));
        start = lf + 1;
    }
    return lines;
}
} // namespace

qsizetype countLines(const QByteArray& store)
{
    return splitLines(store).size();
}

QList<StoredRecord> readRecords(const QByteArray& store)
{
    const QList<QByteArray> lines = splitLines(store);
    QList<StoredRecord> records;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i) != RecordMarker)
            continue;
        // The marker at i needs lines i+1 to i+6. With 10 lines and a marker at 4, i+6 = 10 is
        // past the end, so that cut-short record is left out.
        if (i + 6 >= lines.size())
            break;
        StoredRecord r;
        r.texts.application = fromAnsi(lines.at(i + 1));
        r.texts.module = fromAnsi(lines.at(i + 2));
        r.texts.className = fromAnsi(lines.at(i + 3));
        r.texts.procedure = fromAnsi(lines.at(i + 4));
        r.texts.description = fromAnsi(lines.at(i + 5));
        r.time = fromAnsi(lines.at(i + 6));
        records.append(r);
        // With the loop's ++i, this moves past the record's six lines, so none of them is examined
        // as a marker.
        i += 6;
    }
    return records;
}

} // namespace halvorn::ReportStoreReader
