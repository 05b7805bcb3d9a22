/*
 * Converts ProblemRow and ReportRow lists into the API's JSON arrays and CSV bodies. Moments pass
 * through isoUtc, directly for CSV and through moment() for JSON so that an unknown one becomes
 * null rather than an empty string. Every CSV cell passes through csvCell, and csv() joins cells
 * into rows.
 */
#include "WebExport.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

namespace halvorn {

namespace {

QJsonValue moment(const QDateTime& m)
{
    return m.isValid() ? QJsonValue(isoUtc(m)) : QJsonValue(QJsonValue::Null);
}

QByteArray csv(const QList<QStringList>& lines)
{
    QString out;
    for (const QStringList& line : lines) {
        QStringList cells;
        cells.reserve(line.size());
        for (const QString& cell : line)
            cells << csvCell(cell);
        // Cells join with commas, and each row, header and last row included, ends in CR LF.
        out += cells.join(QLatin1Char(',')) + QLatin1String("\r\n");
    }
    return out.toUtf8();
}

} // namespace

QString isoUtc(const QDateTime& moment)
{
    // An invalid moment gives an empty string; a valid one is shifted to UTC first, so a local
    // 09:00:01.5 at UTC+1 prints its time as 08:00:01.500Z.
    if (!moment.isValid())
        return {};
    return moment.toUTC().toString(Qt::ISODateWithMs);
}

QJsonArray problemsJson(const QList<ProblemRow>& rows)
{
    QJsonArray out;
    for (const ProblemRow& p : rows) {
        out.append(QJsonObject{{"id", p.id},
                               {"application", p.application},
                               {"module", p.module},
                               {"class", p.className},
                               {"procedure", p.procedure},
                               {"count", p.count},
                               {"users", p.users},
                               {"first_seen", moment(p.firstSeen)},
                               {"last_seen", moment(p.lastSeen)},
                               {"last_description", p.lastDescription}});
    }
    return out;
}

QJsonArray reportsJson(const QList<ReportRow>& rows)
{
    QJsonArray out;
    for (const ReportRow& r : rows) {
        // sent_at is passed on as it is stored, not through isoUtc like the received moment.
        out.append(QJsonObject{{"id", r.id},
                               {"sent_at", r.sentAt},
                               {"user", r.user},
                               {"description", r.description},
                               {"peer", r.peer},
                               {"received_at", moment(r.receivedAt)},
                               {"complete", r.complete}});
    }
    return out;
}

QByteArray problemsCsv(const QList<ProblemRow>& rows)
{
    QList<QStringList> lines{{"id", "application", "module", "class", "procedure", "count", "users",
                              "first_seen", "last_seen", "last_description"}};
    for (const ProblemRow& p : rows) {
        lines << QStringList{QString::number(p.id),
                             p.application,
                             p.module,
                             p.className,
                             p.procedure,
                             QString::number(p.count),
                             QString::number(p.users),
                             isoUtc(p.firstSeen),
                             isoUtc(p.lastSeen),
                             p.lastDescription};
    }
    return csv(lines);
}

QByteArray reportsCsv(const QList<ReportRow>& rows)
{
    QList<QStringList> lines{
        {"id", "sent_at", "user", "description", "peer", "received_at", "complete"}};
    for (const ReportRow& r : rows) {
        // JSON keeps complete as a boolean; CSV spells it true or false.
        lines << QStringList{QString::number(r.id),
                             r.sentAt,
                             r.user,
                             r.description,
                             r.peer,
                             isoUtc(r.receivedAt),
                             r.complete ? "true" : "false"};
    }
    return csv(lines);
}

QString csvCell(const QString& text)
{
    QString cell = text;
    // Spreadsheets run a cell that begins with one of these as a formula (a report's text is
    // anyone's to write), so such a cell starts with a ' and stays text.
    if (!cell.isEmpty()) {
        // Only the first character is tested; the quote is added before any quoting below.
        const QChar first = cell.front();
        if (first == QLatin1Char('=') || first == QLatin1Char('+') || first == QLatin1Char('-') ||
            first == QLatin1Char('@') || first == QLatin1Char('\t') || first == QLatin1Char('\r'))
            cell.prepend(QLatin1Char('\''));
    }
    // The formula guard runs first, so its ' ends up inside the quotes: -3,5 becomes '-3,5 and
    // then "'-3,5".
    if (cell.contains(QLatin1Char(',')) || cell.contains(QLatin1Char('"')) ||
        cell.contains(QLatin1Char('\n')) || cell.contains(QLatin1Char('\r'))) {
        // Quotes are doubled before the cell is wrapped: a"b becomes "a""b".
        cell.replace(QLatin1Char('"'), QLatin1String("\"\""));
        cell = QLatin1Char('"') + cell + QLatin1Char('"');
    }
    return cell;
}

} // namespace halvorn
