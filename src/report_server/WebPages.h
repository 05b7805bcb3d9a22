#pragma once
#include "ReportQueries.h"
#include "ServerStatus.h"
#include "WebParameters.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace halvorn {

// What the overview shows: the problems the request's filter matches, one page of them.
struct OverviewView
{
    ListParameters request;
    ProblemPage problems;
    QStringList applications; // for the application select
    qint64 reportCount = 0;   // every report stored
    QList<DayCount> days;     // the chart, for the filtered problems
    ServerStatus status;
};

// What a problem's page shows: the problem, its descriptions and one page of its reports.
struct ProblemView
{
    ProblemRow problem;
    QList<Variation> variations;
    ReportPage reports;
    int page = 1;
    int perPage = PageRows;
    QList<DayCount> days;
};

// Whole HTML documents (UTF-8, Portuguese, no script). Every text from the database is
// escaped here.
QString overviewPage(const OverviewView& view);
QString problemPage(const ProblemView& view);
// The sign-in form; `message` (may be empty) says why it is shown again, `destination` is
// the local path to go to once signed in.
QString loginPage(const QString& message, const QString& destination);
// A page that only says something: "Problema não encontrado", "Base de dados indisponível".
QString messagePage(const QString& title, const QString& text);

} // namespace halvorn
