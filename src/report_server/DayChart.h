#pragma once
#include "ReportQueries.h"

#include <QDate>
#include <QList>
#include <QString>

namespace halvorn {

// The reports-per-day chart: an inline SVG the server draws, one bar per day, readable
// without script (an accessible title, date labels under the bars, count labels beside them,
// each bar's day and count in its own title).
class DayChart
{
public:
    static constexpr int MaxDays = 366;    // a chart never draws more days than this
    static constexpr int DefaultDays = 30; // the span shown when nothing else is asked

    // The days a chart shows: from..to as asked, an open start DefaultDays before the end, an
    // open end `today`; more than MaxDays keeps the last MaxDays.
    struct Span
    {
        QDate from;
        QDate to;
    };
    static Span span(QDate from, QDate to, QDate today);

    // `caption` names what is counted (e.g. "Relatórios por dia"); it is escaped here.
    static QString svg(const QList<DayCount>& days, const QString& caption);
};

} // namespace halvorn
