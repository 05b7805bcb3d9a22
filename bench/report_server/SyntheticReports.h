#pragma once
#include "report_server/ReceivedReport.h"

#include <QList>

#include <random>

namespace halvorn::bench {

// Reports as a year of a real installed base would send them: 300 problems of 6 applications,
// a few of them most of the reports (a skewed, Zipf-like spread); 40 users, some far busier
// than others; a few descriptions per problem with small variations (numbers, names); arrival
// times rising evenly over the 365 days before `end`.
class SyntheticReports
{
public:
    SyntheticReports(qint64 total, QDateTime end, quint64 seed = 2003);
    // The next `count` reports (fewer at the end of the total).
    QList<ReceivedReport> next(int count);
    qint64 made() const { return m_made; }

private:
    qint64 m_total;
    qint64 m_made = 0;
    QDateTime m_start;
    qint64 m_spanMs;
    std::mt19937_64 m_random;
};

} // namespace halvorn::bench
