#pragma once
#include "ReportQueries.h"

#include <QString>
#include <QUrlQuery>

namespace halvorn {

// The problem list a request asks for, read from its query. Every parameter goes by its
// page name (Portuguese) or its API name (English); the page's name wins when both are given.
//   aplicacao | application   exact application name
//   utilizador | user         exact user name
//   de | from, ate | to       arrival days, yyyy-MM-dd, inclusive
//   ordem | order             recentes | recent (default), ocorrencias | count
//   pagina | page             1-based page number
//   por_pagina | per_page     rows a page (the API only; the pages show PageRows)
struct ListParameters
{
    ProblemFilter filter; // offset and limit follow page and perPage
    int page = 1;
    int perPage = 50;
    QString error; // why the query was refused, a short sentence for the user; empty if not
    bool ok() const { return error.isEmpty(); }
};

constexpr int PageRows = 50;     // rows a web page shows
constexpr int MaxApiRows = 1000; // the most rows one API request returns
constexpr int MaxPage = 1000000; // keeps (page - 1) * rows within an int

// maxPerPage 0: per_page is not read and perPage is defaultPerPage.
ListParameters readListParameters(const QUrlQuery& query, int defaultPerPage, int maxPerPage);

// Only the paging part (page, per_page), for a problem's reports.
ListParameters readPaging(const QUrlQuery& query, int defaultPerPage, int maxPerPage);

// The problem id of a path, or 0 when it is not a positive decimal number.
qint64 readProblemId(const QString& text);

// The query a link needs to show this filter again (Portuguese names, without page and with
// the defaults left out), e.g. "aplicacao=Vorlan&ordem=ocorrencias"; empty for no filter.
QString filterQuery(const ProblemFilter& filter, bool withOrder = true);

} // namespace halvorn
