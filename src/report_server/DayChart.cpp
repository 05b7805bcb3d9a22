#include "DayChart.h"

#include "WebText.h"

#include <algorithm>

namespace halvorn {

namespace {
// Drawing units (the SVG scales to the page's width).
constexpr int Width = 760;
constexpr int Height = 220;
constexpr int Left = 48; // room for the count labels
constexpr int Right = 12;
constexpr int Top = 14;
constexpr int Bottom = 36; // room for the date labels
constexpr int MaxDateLabels = 8;

QString number(double value)
{
    return QString::number(value, 'f', 1);
}
} // namespace

DayChart::Span DayChart::span(QDate from, QDate to, QDate today)
{
    Span s{from, to.isValid() ? to : today};
    if (!s.from.isValid())
        s.from = s.to.addDays(-(DefaultDays - 1));
    if (s.from > s.to)
        s.from = s.to;
    if (s.from.daysTo(s.to) >= MaxDays)
        s.from = s.to.addDays(-(MaxDays - 1));
    return s;
}

QString DayChart::svg(const QList<DayCount>& allDays, const QString& caption)
{
    const QList<DayCount> days =
        allDays.size() > MaxDays ? allDays.mid(allDays.size() - MaxDays) : allDays;
    qint64 top = 0;
    qint64 total = 0;
    for (const DayCount& d : days) {
        top = std::max(top, d.count);
        total += d.count;
    }
    QString label = caption;
    if (!days.isEmpty()) {
        label += QStringLiteral(" de %1 a %2: %3 no total")
                     .arg(dayText(days.first().day), dayText(days.last().day))
                     .arg(total);
    }
    const QString escaped = htmlEscape(label);

    QString out;
    out += QStringLiteral("<svg class=\"grafico\" xmlns=\"http://www.w3.org/2000/svg\" "
                          "viewBox=\"0 0 %1 %2\" role=\"img\" aria-label=\"%3\">\n")
               .arg(Width)
               .arg(Height)
               .arg(escaped);
    out += QStringLiteral("<title>%1</title>\n").arg(escaped);

    const double plotWidth = Width - Left - Right;
    const double plotHeight = Height - Top - Bottom;
    const double baseline = Top + plotHeight;
    // Count axis: 0, the middle and the top, which is the highest day rounded up to an even
    // count so that the middle line is a whole number of reports.
    const qint64 scaleTop = top <= 2 ? std::max<qint64>(top, 1) : top + top % 2;
    QList<qint64> ticks{0};
    if (scaleTop >= 2)
        ticks << scaleTop / 2;
    ticks << scaleTop;
    for (const qint64 tick : ticks) {
        const double y = baseline - plotHeight * double(tick) / double(scaleTop);
        out += QStringLiteral("<line class=\"guia\" x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\"/>"
                              "<text class=\"eixo-y\" x=\"%4\" y=\"%5\" "
                              "text-anchor=\"end\">%6</text>\n")
                   .arg(Left)
                   .arg(number(y))
                   .arg(Width - Right)
                   .arg(Left - 6)
                   .arg(number(y + 4))
                   .arg(tick);
    }

    const int n = int(days.size());
    const double slot = n > 0 ? plotWidth / n : plotWidth;
    const double barWidth = std::max(1.0, slot * 0.8);
    const int labelEvery = std::max(1, (n + MaxDateLabels - 1) / MaxDateLabels);
    for (int i = 0; i < n; ++i) {
        const DayCount& d = days[i];
        const double h = plotHeight * double(d.count) / double(scaleTop);
        const double x = Left + slot * i + (slot - barWidth) / 2;
        out +=
            QStringLiteral("<rect class=\"barra\" x=\"%1\" y=\"%2\" width=\"%3\" "
                           "height=\"%4\"><title>%5: %6</title></rect>\n")
                .arg(number(x), number(baseline - h), number(barWidth), number(h), dayText(d.day))
                .arg(d.count);
        if (i % labelEvery == 0 || i == n - 1) {
            // The last day is labelled too; a label just before it gives way.
            if (i != n - 1 && n - 1 - i < labelEvery)
                continue;
            // The last label ends at the chart's edge instead of running past it.
            const bool last = i == n - 1 && n > 1;
            out += QStringLiteral("<text class=\"eixo-x\" x=\"%1\" y=\"%2\" "
                                  "text-anchor=\"%3\">%4</text>\n")
                       .arg(number(last ? Left + slot * n : Left + slot * i + slot / 2))
                       .arg(Height - Bottom + 16)
                       .arg(last ? QStringLiteral("end") : QStringLiteral("middle"),
                            d.day.toString(QStringLiteral("dd/MM/yyyy")));
        }
    }
    out += QStringLiteral("<line class=\"base\" x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\"/>\n")
               .arg(Left)
               .arg(number(baseline))
               .arg(Width - Right);
    out += QStringLiteral("</svg>\n");
    return out;
}

} // namespace halvorn
