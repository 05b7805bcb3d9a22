/*
 * Builds the server's HTML pages as strings: overviewPage, problemPage, loginPage and messagePage
 * each assemble a body from small helpers and hand it to document(), which adds the shared head,
 * stylesheet and header link. Helpers that take markup (cell, link's text, document's body) insert
 * it as is, so stored values go through htmlEscape before reaching them, while attributes and
 * titles are escaped inside the helpers. Pagination and order links rebuild the current filter's
 * query through filterQuery and withQuery, so that moving between pages keeps the filter.
 */
#include "WebPages.h"

#include "DayChart.h"
#include "WebText.h"

namespace halvorn {

namespace {

// Longer descriptions are cut in the problem table; the problem page shows them in full.
constexpr int DescriptionPreview = 160; // characters of a description in the overview

// The single stylesheet, inlined into every page's head by document(); its class names are the
// ones the helpers below write.
const char* const Style = R"(
body{font-family:system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;margin:0;color:#1d232a;
background:#f6f7f9;line-height:1.45}
header{background:#243447;color:#fff;padding:.6rem 1.5rem}
header a{color:#fff;text-decoration:none;font-weight:600}
main{max-width:72rem;margin:0 auto;padding:1rem 1.5rem 2rem}
h1{font-size:1.5rem;margin:.6rem 0}h2{font-size:1.15rem;margin:1.4rem 0 .5rem}
a{color:#1f5fa8}
table{border-collapse:collapse;width:100%;background:#fff;font-size:.92rem}
th,td{text-align:left;padding:.4rem .55rem;border-bottom:1px solid #dde1e6;vertical-align:top}
th{background:#eef1f4;font-weight:600}
td.n,th.n{text-align:right;font-variant-numeric:tabular-nums}
td.texto{white-space:pre-wrap;word-break:break-word}
.resumo{color:#4a5561}
.aviso{background:#fff4d6;border:1px solid #e9c46a;padding:.5rem .8rem;border-radius:4px}
.erro{background:#fde2e1;border:1px solid #e5a3a0;padding:.5rem .8rem;border-radius:4px}
form.filtro{display:flex;flex-wrap:wrap;gap:.6rem 1rem;align-items:end;background:#fff;
padding:.7rem;border:1px solid #dde1e6;border-radius:4px}
form.filtro label{display:flex;flex-direction:column;font-size:.85rem;color:#4a5561}
input,select,button{font:inherit;padding:.25rem .4rem}
button{background:#1f5fa8;color:#fff;border:0;border-radius:3px;padding:.35rem .9rem}
nav.ordem,nav.paginas{margin:.7rem 0;display:flex;gap:1rem;align-items:center}
dl.identidade{display:grid;grid-template-columns:max-content 1fr;gap:.2rem 1rem;background:#fff;
padding:.7rem;border:1px solid #dde1e6;border-radius:4px}
dl.identidade dt{font-weight:600}dl.identidade dd{margin:0}
figure.grafico{margin:1rem 0}figcaption{font-size:.9rem;color:#4a5561;margin-bottom:.3rem}
svg.grafico{width:100%;max-height:16rem;height:auto;background:#fff;border:1px solid #dde1e6;border-radius:4px}
svg .barra{fill:#3b7dd8}svg .guia{stroke:#e3e7ec}svg .base{stroke:#8a96a3}
svg text{font-size:11px;fill:#4a5561}
.marca-incompleto{background:#f3d1cf;color:#7a1f1a;border-radius:3px;padding:0 .3rem;
font-size:.8rem;margin-left:.3rem}
form.acesso{background:#fff;border:1px solid #dde1e6;border-radius:4px;padding:1rem;
max-width:22rem;display:flex;flex-direction:column;gap:.6rem}
)";

QString document(const QString& title, const QString& body)
{
    // The three-argument arg fills %1, %2 and %3 in one pass, so a % sequence inside the title or
    // the body is never substituted again. Only the title is escaped; body must already be markup.
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"pt\">\n<head>\n<meta charset=\"utf-8\">\n"
                          "<meta name=\"viewport\" content=\"width=device-width, "
                          "initial-scale=1\">\n<title>%1 \u2014 Relatórios de erros</title>\n"
                          "<style>%2</style>\n</head>\n<body>\n<header><a href=\"/\">Halvorn "
                          "\u00b7 Relatórios de erros</a></header>\n<main>\n%3</main>\n"
                          "</body>\n</html>\n")
        .arg(htmlEscape(title), QString::fromUtf8(Style), body);
}

QString cell(const QString& text, const char* cls = nullptr)
{
    // cls comes only from string literals in this file; text is placed as given, so callers escape
    // it. Without a class, plain concatenation keeps any % in text intact.
    if (cls)
        return QStringLiteral("<td class=\"%1\">%2</td>").arg(QLatin1String(cls), text);
    return QStringLiteral("<td>") + text + QStringLiteral("</td>");
}

QString link(const QString& href, const QString& text)
{
    // href is escaped for the attribute, so an & between query items becomes &amp;; text is taken
    // as markup.
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(htmlEscape(href), text);
}

QString withQuery(const QString& path, const QStringList& items)
{
    // Empty items are dropped, so a missing filter leaves no stray & or ?: {"", "pagina=2"} gives
    // /?pagina=2, and all-empty items give the bare path.
    QStringList nonEmpty;
    for (const QString& i : items) {
        if (!i.isEmpty())
            nonEmpty << i;
    }
    return nonEmpty.isEmpty() ? path : path + QLatin1Char('?') + nonEmpty.join(QLatin1Char('&'));
}

int pageCount(qint64 total, int perPage)
{
    // Ceiling division with a floor of one page: at 50 a page, 0 rows give 1 page and 101 rows
    // give 3. perPage must be above zero.
    return int(std::max<qint64>(1, (total + perPage - 1) / perPage));
}

// "Anterior · Página N de M · Seguinte", the links built by `pageLink`.
template <typename PageLink>
QString pagination(int page, qint64 total, int perPage, PageLink pageLink)
{
    const int pages = pageCount(total, perPage);
    QString out = QStringLiteral("<nav class=\"paginas\" aria-label=\"Páginas\">");
    // A page past the last (page 9 of 3) gets its previous link clamped to the last page and no
    // next link; the label still shows the requested number.
    if (page > 1)
        out += link(pageLink(std::min(page - 1, pages)), QStringLiteral("\u2190 Anterior"));
    out += QStringLiteral("<span>Página %1 de %2</span>").arg(page).arg(pages);
    if (page < pages)
        out += link(pageLink(page + 1), QStringLiteral("Seguinte \u2192"));
    return out + QStringLiteral("</nav>\n");
}

QString preview(const QString& text)
{
    // Measured in UTF-16 code units: a text of exactly 160 stays whole, and one of 161 becomes its
    // first 160 plus an ellipsis.
    if (text.size() <= DescriptionPreview)
        return text;
    return text.left(DescriptionPreview) + QStringLiteral("\u2026");
}

QString statusNotice(const ServerStatus& status)
{
    QString out;
    // Both notices can show at once: the database error, and then either suspended reception or a
    // count of reports still held.
    if (!status.databaseOk) {
        out += QStringLiteral("<p class=\"erro\" role=\"status\">A base de dados não aceitou "
                              "os últimos relatórios recebidos; ficam guardados até que "
                              "volte.</p>\n");
    }
    if (!status.accepting) {
        out += QStringLiteral("<p class=\"aviso\" role=\"status\">A receção de relatórios está "
                              "suspensa até que os %1 relatórios por gravar fiquem na base de "
                              "dados.</p>\n")
                   .arg(status.heldReports);
    } else if (status.heldReports > 0) {
        out += QStringLiteral("<p class=\"aviso\" role=\"status\">%1 relatórios recebidos "
                              "ainda por gravar.</p>\n")
                   .arg(status.heldReports);
    }
    return out;
}

QString option(const QString& value, const QString& text, bool selected)
{
    return QStringLiteral("<option value=\"%1\"%2>%3</option>")
        .arg(htmlEscape(value), selected ? QStringLiteral(" selected") : QString(),
             htmlEscape(text));
}

QString filterForm(const OverviewView& view)
{
    const ProblemFilter& f = view.request.filter;
    // The empty value means all applications and is selected when no application is filtered.
    QString apps = option(QString(), QStringLiteral("Todas"), f.application.isEmpty());
    // listed records whether the filter's application is among view.applications.
    bool listed = f.application.isEmpty();
    for (const QString& a : view.applications) {
        apps += option(a, a, a == f.application);
        listed = listed || a == f.application;
    }
    if (!listed) // keep a filter on an application no longer stored
        apps += option(f.application, f.application, true);
    QString out = QStringLiteral("<form class=\"filtro\" method=\"get\" action=\"/\">\n");
    out += QStringLiteral("<label>Aplicação<select name=\"aplicacao\">%1</select></label>\n")
               .arg(apps);
    out += QStringLiteral("<label>Utilizador<input type=\"text\" name=\"utilizador\" "
                          "value=\"%1\"></label>\n")
               .arg(htmlEscape(f.user));
    out += QStringLiteral("<label>De<input type=\"date\" name=\"de\" value=\"%1\"></label>\n")
               .arg(f.from.isValid() ? f.from.toString(Qt::ISODate) : QString());
    out += QStringLiteral("<label>Até<input type=\"date\" name=\"ate\" value=\"%1\"></label>\n")
               .arg(f.to.isValid() ? f.to.toString(Qt::ISODate) : QString());
    // The most recent order is the default and needs no field; the hidden field carries
    // ocorrencias, the same value orderLinks uses, so submitting the form keeps the frequency
    // order.
    if (f.order == ProblemFilter::Order::Count)
        out += QStringLiteral("<input type=\"hidden\" name=\"ordem\" value=\"ocorrencias\">\n");
    out += QStringLiteral("<button type=\"submit\">Filtrar</button>\n");
    out += link(QStringLiteral("/"), QStringLiteral("Limpar")) + QStringLiteral("\n</form>\n");
    return out;
}

QString orderLinks(const ProblemFilter& filter)
{
    // base comes from filterQuery with false, and each link adds its own order item to it: empty
    // for the most recent, ordem=ocorrencias for the most frequent.
    const QString base = filterQuery(filter, false);
    const bool recent = filter.order == ProblemFilter::Order::Recent;
    auto item = [&](bool current, const QString& order, const QString& text) {
        // The current order is shown as bold text rather than as a link.
        if (current)
            return QStringLiteral("<strong aria-current=\"true\">%1</strong>").arg(text);
        return link(withQuery(QStringLiteral("/"), {base, order}), text);
    };
    return QStringLiteral("<nav class=\"ordem\" aria-label=\"Ordem\"><span>Ordenar:</span>") +
           item(recent, QString(), QStringLiteral("Mais recentes")) +
           item(!recent, QStringLiteral("ordem=ocorrencias"), QStringLiteral("Mais frequentes")) +
           QStringLiteral("</nav>\n");
}

QString problemTable(const QList<ProblemRow>& rows)
{
    QString out = QStringLiteral(
        "<table>\n<thead><tr><th>Aplicação</th><th>Módulo</th><th>Classe</th>"
        "<th>Procedimento</th><th>Última descrição</th><th class=\"n\">Ocorrências</th>"
        "<th class=\"n\">Utilizadores</th><th>Primeira vez</th><th>Última vez</th></tr>"
        "</thead>\n<tbody>\n");
    for (const ProblemRow& p : rows) {
        const QString href = QStringLiteral("/problems/%1").arg(p.id);
        // An empty procedure still gets a visible "(sem nome)" link, so the row stays reachable;
        // the description is cut before it is escaped, so an entity such as &amp; is never split.
        out += QStringLiteral("<tr>") + cell(htmlEscape(p.application)) +
               cell(htmlEscape(p.module)) + cell(htmlEscape(p.className)) +
               cell(link(href, p.procedure.isEmpty() ? QStringLiteral("(sem nome)")
                                                     : htmlEscape(p.procedure))) +
               cell(htmlEscape(preview(p.lastDescription)), "texto") +
               cell(QString::number(p.count), "n") + cell(QString::number(p.users), "n") +
               cell(localTimeText(p.firstSeen)) + cell(localTimeText(p.lastSeen)) +
               QStringLiteral("</tr>\n");
    }
    return out + QStringLiteral("</tbody>\n</table>\n");
}

QString chartFigure(const QList<DayCount>& days, const QString& caption)
{
    // The caption is escaped for figcaption and passed as given to DayChart::svg.
    return QStringLiteral("<figure class=\"grafico\">\n<figcaption>%1</figcaption>\n")
               .arg(htmlEscape(caption)) +
           DayChart::svg(days, caption) + QStringLiteral("</figure>\n");
}

bool filtered(const ProblemFilter& f)
{
    // Only the four filter fields count; the order alone does not make a view filtered.
    return !f.application.isEmpty() || !f.user.isEmpty() || f.from.isValid() || f.to.isValid();
}

} // namespace

QString overviewPage(const OverviewView& view)
{
    const ProblemFilter& f = view.request.filter;
    QString body = QStringLiteral("<h1>Problemas</h1>\n") + statusNotice(view.status);
    body +=
        QStringLiteral("<p class=\"resumo\">%1 relatórios recebidos \u00b7 %2 problemas%3</p>\n")
            .arg(view.reportCount)
            .arg(view.problems.total)
            .arg(filtered(f) ? QStringLiteral(" neste filtro") : QString());
    body += filterForm(view);
    body += chartFigure(view.days, QStringLiteral("Relatórios por dia"));
    body += orderLinks(f);
    // The empty message needs a total of zero; a page past the last has no rows but a positive
    // total, so it gets the bare table and the pagination to go back.
    if (view.problems.rows.isEmpty() && view.problems.total == 0) {
        body += filtered(f) ? QStringLiteral("<p>Sem problemas registados neste filtro.</p>\n")
                            : QStringLiteral("<p>Sem problemas registados.</p>\n");
    } else {
        body += problemTable(view.problems.rows);
    }
    const QString query = filterQuery(f, true);
    // Links to page 1 carry no pagina item, so that URL matches the unpaged one.
    body += pagination(view.request.page, view.problems.total, view.request.perPage, [&](int page) {
        return withQuery(QStringLiteral("/"),
                         {query, page > 1 ? QStringLiteral("pagina=%1").arg(page) : QString()});
    });
    // The export keeps the filter's query but asks the API for MaxApiRows rows in CSV, with no
    // page item.
    body += QStringLiteral("<p>") +
            link(withQuery(QStringLiteral("/api/problems"),
                           {query, QStringLiteral("per_page=%1").arg(MaxApiRows),
                            QStringLiteral("format=csv")}),
                 QStringLiteral("Exportar CSV")) +
            QStringLiteral("</p>\n");
    return document(QStringLiteral("Problemas"), body);
}

QString problemPage(const ProblemView& view)
{
    const ProblemRow& p = view.problem;
    const QString self = QStringLiteral("/problems/%1").arg(p.id);
    QString body = QStringLiteral("<p>") +
                   link(QStringLiteral("/"), QStringLiteral("\u2190 Problemas")) +
                   QStringLiteral("</p>\n");
    // The heading joins the four identity fields, empty ones included, and escapes the joined text
    // as a whole.
    body += QStringLiteral("<h1>%1</h1>\n")
                .arg(htmlEscape(QStringList{p.application, p.module, p.className, p.procedure}.join(
                    QStringLiteral(" \u00b7 "))));
    auto item = [](const QString& term, const QString& value) {
        // term and value are both inserted as markup; the values are escaped by the caller.
        return QStringLiteral("<dt>%1</dt><dd>%2</dd>\n").arg(term, value);
    };
    body += QStringLiteral("<dl class=\"identidade\">\n") +
            item(QStringLiteral("Aplicação"), htmlEscape(p.application)) +
            item(QStringLiteral("Módulo"), htmlEscape(p.module)) +
            item(QStringLiteral("Classe"), htmlEscape(p.className)) +
            item(QStringLiteral("Procedimento"), htmlEscape(p.procedure)) +
            item(QStringLiteral("Ocorrências"), QString::number(p.count)) +
            item(QStringLiteral("Utilizadores"), QString::number(p.users)) +
            item(QStringLiteral("Primeira vez"), localTimeText(p.firstSeen)) +
            item(QStringLiteral("Última vez"), localTimeText(p.lastSeen)) +
            QStringLiteral("</dl>\n");
    body += chartFigure(view.days, QStringLiteral("Relatórios por dia deste problema"));

    body += QStringLiteral("<h2>Descrições</h2>\n");
    if (view.variations.isEmpty()) {
        body += QStringLiteral("<p>Sem descrições.</p>\n");
    } else {
        body += QStringLiteral("<table>\n<thead><tr><th>Descrição</th><th class=\"n\">"
                               "Ocorrências</th><th>Última vez</th></tr></thead>\n<tbody>\n");
        for (const Variation& v : view.variations) {
            body += QStringLiteral("<tr>") + cell(htmlEscape(v.description), "texto") +
                    cell(QString::number(v.count), "n") + cell(localTimeText(v.lastSeen)) +
                    QStringLiteral("</tr>\n");
        }
        body += QStringLiteral("</tbody>\n</table>\n");
    }

    body += QStringLiteral("<h2>Relatórios (%1)</h2>\n").arg(view.reports.total);
    if (view.reports.rows.isEmpty()) {
        body += QStringLiteral("<p>Sem relatórios nesta página.</p>\n");
    } else {
        body += QStringLiteral("<table>\n<thead><tr><th>Enviado</th><th>Utilizador</th>"
                               "<th>Descrição</th><th>Origem</th><th>Chegada</th></tr>"
                               "</thead>\n<tbody>\n");
        for (const ReportRow& r : view.reports.rows) {
            QString description = htmlEscape(r.description);
            // The marker is appended after escaping, so its markup survives while the
            // description's own text cannot add any.
            if (!r.complete) {
                description += QStringLiteral("<span class=\"marca-incompleto\" title=\"A "
                                              "mensagem chegou cortada\">incompleto</span>");
            }
            body += QStringLiteral("<tr>") + cell(htmlEscape(r.sentAt)) + cell(htmlEscape(r.user)) +
                    cell(description, "texto") + cell(htmlEscape(r.peer)) +
                    cell(localTimeText(r.receivedAt)) + QStringLiteral("</tr>\n");
        }
        body += QStringLiteral("</tbody>\n</table>\n");
    }
    // The report list pages with pagina on /problems/<id>, and page 1 has no query at all.
    body += pagination(view.page, view.reports.total, view.perPage, [&](int page) {
        return page > 1 ? self + QStringLiteral("?pagina=%1").arg(page) : self;
    });
    // The CSV link exports only the shown page, passing view.page and view.perPage as the API's
    // page and per_page.
    body += QStringLiteral("<p>") +
            link(QStringLiteral("/api") + self +
                     QStringLiteral("/reports?page=%1&per_page=%2&format=csv")
                         .arg(view.page)
                         .arg(view.perPage),
                 QStringLiteral("Exportar esta página em CSV")) +
            QStringLiteral("</p>\n");
    // document escapes the title itself, so the procedure is passed unescaped.
    return document(p.procedure.isEmpty() ? QStringLiteral("Problema") : p.procedure, body);
}

QString loginPage(const QString& message, const QString& destination)
{
    QString body = QStringLiteral("<h1>Acesso</h1>\n");
    // An empty message shows no alert; a non-empty one is escaped into it.
    if (!message.isEmpty())
        body +=
            QStringLiteral("<p class=\"erro\" role=\"alert\">%1</p>\n").arg(htmlEscape(message));
    // The form posts chave and destino to /login; destination is escaped into the hidden field's
    // value.
    body += QStringLiteral("<form class=\"acesso\" method=\"post\" action=\"/login\">\n"
                           "<label for=\"chave\">Chave de acesso</label>\n"
                           "<input type=\"password\" id=\"chave\" name=\"chave\" "
                           "autocomplete=\"current-password\" required autofocus>\n"
                           "<input type=\"hidden\" name=\"destino\" value=\"%1\">\n"
                           "<button type=\"submit\">Entrar</button>\n</form>\n")
                .arg(htmlEscape(destination));
    return document(QStringLiteral("Acesso"), body);
}

QString messagePage(const QString& title, const QString& text)
{
    // title is escaped here for the heading and passed as given to document, which escapes its own
    // copy for the page title.
    QString body = QStringLiteral("<h1>%1</h1>\n").arg(htmlEscape(title));
    if (!text.isEmpty())
        body += QStringLiteral("<p>%1</p>\n").arg(htmlEscape(text));
    body += QStringLiteral("<p>") + link(QStringLiteral("/"), QStringLiteral("\u2190 Problemas")) +
            QStringLiteral("</p>\n");
    return document(title, body);
}

} // namespace halvorn
