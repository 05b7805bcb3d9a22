#pragma once
#include "report_client/ReportClient.h"

#include <QDateTime>
#include <QString>

namespace halvorn {

// The one-line text the report server receives for one report: date-time, user and the five
// report texts, each followed by "#" (so it always ends in "#"). Values go in exactly as
// they are: nothing is escaped, quoted or trimmed, and there is no line break. On the wire
// it is Windows-1252 bytes (toAnsi), one byte per character.
QString reportMessage(const QString& dateTime, const QString& user, const ReportTexts& texts);

// The same, stamped with `when` as "yyyy-MM-dd HH:mm:ss" (24-hour clock), as the error
// dialog sends a report straight away.
QString reportMessage(const QDateTime& when, const QString& user, const ReportTexts& texts);

// "yyyy-MM-dd HH:mm:ss" of `when`.
QString reportDateTime(const QDateTime& when);

} // namespace halvorn
