#pragma once
#include "ReportQueries.h"

#include <QByteArray>
#include <QJsonArray>
#include <QString>

namespace halvorn {

// The API's forms of problems and reports. Moments are ISO 8601 in UTC to the millisecond
// ("2026-12-10T08:00:01.000Z"), null (JSON) or empty (CSV) when unknown.
QJsonArray problemsJson(const QList<ProblemRow>& rows);
QJsonArray reportsJson(const QList<ReportRow>& rows);

// CSV (RFC 4180): a header row, CR LF line ends, UTF-8.
QByteArray problemsCsv(const QList<ProblemRow>& rows);
QByteArray reportsCsv(const QList<ReportRow>& rows);

// One CSV cell: quoted when it holds a comma, a quote or a line break (quotes doubled); a
// text that a spreadsheet would take for a formula (= + - @, tab, CR first) gets a leading '.
QString csvCell(const QString& text);

// A moment in the API's form.
QString isoUtc(const QDateTime& moment);

} // namespace halvorn
