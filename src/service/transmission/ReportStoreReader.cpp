/*
 * Reads the store's bytes. splitLines() cuts them into lines, each keeping the offset just past
 * its line break, and recordFrom() turns the six lines after a marker line into a record.
 * readRecords() applies both to a whole store.
 */
#include "ReportStoreReader.h"

#include "platform/TextCodec.h"

namespace halvorn::ReportStoreReader {

QList<Line> splitLines(const QByteArray& store)
{
    QList<Line> lines;
    qsizetype start = 0;
    // A trailing "\r" is dropped from each line, and a final "\n" adds no empty line. For example,
    // "x\r\n\ny" gives "x" (next 3), "" (next 4) and "y" (next 5).
    while (start < store.size()) {
        const qsizetype lf = store.indexOf('\n', start);
        if (lf < 0) {
            lines.append({store.mid(start), store.size()});
            break;
        }
        qsizetype end = lf;
        if (end > start && store.at(end - 1) == '\r')
            --end;
        lines.append({store.mid(start, end - start), lf + 1});
        start = lf + 1;
    }
    return lines;
}

qsizetype countLines(const QByteArray& store)
{
    qsizetype count = store.count('\n');
    if (!store.isEmpty() && !store.endsWith('\n'))
        ++count;
    return count;
}

StoredRecord recordFrom(const QList<QByteArray>& fields)
{
    StoredRecord r;
    r.texts.application = fromAnsi(fields.at(0));
    r.texts.module = fromAnsi(fields.at(1));
    r.texts.className = fromAnsi(fields.at(2));
    r.texts.procedure = fromAnsi(fields.at(3));
    r.texts.description = fromAnsi(fields.at(4));
    r.time = fromAnsi(fields.at(5));
    return r;
}

QList<StoredRecord> readRecords(const QByteArray& store)
{
    const QList<Line> lines = splitLines(store);
    QList<StoredRecord> records;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).text != RecordMarker)
            continue;
        if (i + 6 >= lines.size())
            break;
        QList<QByteArray> fields;
        for (qsizetype f = 1; f <= 6; ++f)
            fields.append(lines.at(i + f).text);
        records.append(recordFrom(fields));
        // Field lines are skipped, so a field equal to the marker starts no record.
        i += 6;
    }
    return records;
}

} // namespace halvorn::ReportStoreReader
