/*
 * Turns a request's query into a checked ListParameters, and a filter back into link query text.
 * readListParameters reads the filter items, then the dates and the order, then hands paging to
 * readPagingInto. It stops at the first bad item with a sentence for the user in error; readPaging
 * runs only the paging step. The number readers accept plain decimal digits only, with a length
 * cap that keeps conversion from overflowing.
 */
#include "WebParameters.h"

#include "WebText.h"

#include <QStringList>

namespace halvorn {

namespace {

// The value of the first of the names the query holds; null when it holds none.
QString value(const QUrlQuery& query, const char* pageName, const char* apiName)
{
    // pageName is tried first, so the Portuguese name wins when both are present; the null result
    // lets callers tell an absent item from one given.
    for (const char* name : {pageName, apiName}) {
        const QString key = QString::fromLatin1(name);
        if (query.hasQueryItem(key))
            return query.queryItemValue(key, QUrl::FullyDecoded);
    }
    return {};
}

bool readDay(const QString& text, QDate& day)
{
    // An absent or empty date means no bound and is accepted, leaving day invalid.
    if (text.isEmpty()) {
        day = QDate();
        return true;
    }
    day = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    // The length check asks for exactly ten characters, as well as a real calendar day.
    return text.size() == 10 && day.isValid();
}

// A whole number from min to max, written in decimal digits only.
bool readNumber(const QString& text, int min, int max, int& number)
{
    // Nine digits at most keep toInt within int: 999999999 is below 2147483647. Signs, spaces and
    // an empty text are refused.
    if (text.isEmpty() || text.size() > 9)
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    number = text.toInt();
    return number >= min && number <= max;
}

void readPagingInto(const QUrlQuery& query, int defaultPerPage, int maxPerPage, ListParameters& out)
{
    // perPage is set first, so a refused page still leaves the default row count.
    out.perPage = defaultPerPage;
    const QString page = value(query, "pagina", "page");
    if (!page.isNull() && !readNumber(page, 1, MaxPage, out.page)) {
        out.error = QStringLiteral("Página inválida: um número de 1 a %1.").arg(MaxPage);
        return;
    }
    if (maxPerPage > 0) {
        const QString perPage = value(query, "por_pagina", "per_page");
        if (!perPage.isNull() && !readNumber(perPage, 1, maxPerPage, out.perPage)) {
            out.error =
                QStringLiteral("Linhas por página inválidas: um número de 1 a %1.").arg(maxPerPage);
            return;
        }
    }
    // Reached only when both numbers are good: page 3 with 50 rows gives offset 100 and limit 50.
    out.filter.offset = (out.page - 1) * out.perPage;
    out.filter.limit = out.perPage;
}

} // namespace

ListParameters readListParameters(const QUrlQuery& query, int defaultPerPage, int maxPerPage)
{
    ListParameters out;
    ProblemFilter& f = out.filter;
    f.application = value(query, "aplicacao", "application");
    f.user = value(query, "utilizador", "user");
    if (!readDay(value(query, "de", "from"), f.from)) {
        out.error = QStringLiteral("Data inicial inválida: escreva aaaa-mm-dd.");
        return out;
    }
    if (!readDay(value(query, "ate", "to"), f.to)) {
        out.error = QStringLiteral("Data final inválida: escreva aaaa-mm-dd.");
        return out;
    }
    // Compared only when both days are given; an open-ended range passes.
    if (f.from.isValid() && f.to.isValid() && f.from > f.to) {
        out.error = QStringLiteral("A data inicial é posterior à final.");
        return out;
    }
    const QString order = value(query, "ordem", "order");
    // An absent or empty order means recent.
    if (order.isEmpty() || order == QLatin1String("recentes") || order == QLatin1String("recent")) {
        f.order = ProblemFilter::Order::Recent;
    } else if (order == QLatin1String("ocorrencias") || order == QLatin1String("count")) {
        f.order = ProblemFilter::Order::Count;
    } else {
        out.error = QStringLiteral("Ordem desconhecida: recentes ou ocorrencias.");
        return out;
    }
    readPagingInto(query, defaultPerPage, maxPerPage, out);
    return out;
}

ListParameters readPaging(const QUrlQuery& query, int defaultPerPage, int maxPerPage)
{
    ListParameters out;
    readPagingInto(query, defaultPerPage, maxPerPage, out);
    return out;
}

qint64 readProblemId(const QString& text)
{
    // Eighteen digits stay below the qint64 limit of about 9.2e18; all zeros gives 0, which
    // callers read as no id.
    if (text.isEmpty() || text.size() > 18)
        return 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
    }
    return text.toLongLong();
}

QString filterQuery(const ProblemFilter& filter, bool withOrder)
{
    QStringList items;
    if (!filter.application.isEmpty())
        items << QStringLiteral("aplicacao=") + urlValue(filter.application);
    if (!filter.user.isEmpty())
        items << QStringLiteral("utilizador=") + urlValue(filter.user);
    if (filter.from.isValid())
        items << QStringLiteral("de=") + filter.from.toString(Qt::ISODate);
    if (filter.to.isValid())
        items << QStringLiteral("ate=") + filter.to.toString(Qt::ISODate);
    // Recent is the default and is left out; withOrder false drops the order in any case.
    if (withOrder && filter.order == ProblemFilter::Order::Count)
        items << QStringLiteral("ordem=ocorrencias");
    return items.join(QLatin1Char('&'));
}

} // namespace halvorn
