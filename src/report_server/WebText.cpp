/*
 * Formats database text, moments, days and query values for the HTML pages and their links.
 */
#include "WebText.h"

#include <QUrl>

namespace halvorn {

QString htmlEscape(const QString& text)
{
    QString out;
    // One eighth extra room covers a text with a few escaped characters without growing again.
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&#39;");
            break;
        case '\t':
        case '\n':
        case '\r':
            out += c;
            break;
        default:
            // C0 controls and DEL are not allowed in HTML text.
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                out += QChar(0xfffd);
            else
                out += c;
        }
    }
    return out;
}

QString localTimeText(const QDateTime& moment)
{
    if (!moment.isValid())
        return QStringLiteral("\u2014");
    // Converted to local time first, so a UTC moment shows in the server's zone.
    return moment.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

QString dayText(const QDate& day)
{
    return day.toString(QStringLiteral("dd/MM/yyyy"));
}

QString urlValue(const QString& value)
{
    // toPercentEncoding returns ASCII bytes, so reading them as Latin-1 loses nothing; "a b"
    // becomes "a%20b".
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace halvorn
