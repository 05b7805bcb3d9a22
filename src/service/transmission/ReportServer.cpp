#include "ReportServer.h"

namespace halvorn {

namespace {

// A port text of digits only, 1..65535, in its plain decimal form; empty when it is none.
QString portText(const QString& text)
{
    if (text.isEmpty() || text.size() > 5)
        return {};
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return {};
    const uint port = text.toUInt();
    if (port == 0 || port > 65535)
        return {};
    return QString::number(port);
}

bool isHostText(const QString& host)
{
    if (host.isEmpty())
        return false;
    for (const QChar c : host)
        if (c.isSpace() || c.category() == QChar::Other_Control || c == u'/' || c == u'[' ||
            c == u']')
            return false;
    return true;
}

} // namespace

QString builtInReportServerHost()
{
    return QStringLiteral(HALVORN_REPORT_SERVER_HOST);
}

ReportServerEndpoint reportServerEndpoint(const std::optional<QString>& value,
                                          const QString& builtInHost)
{
    const ReportServerEndpoint builtIn{builtInHost, QString::number(ReportServerDefaultPort)};
    if (!value)
        return builtIn;

    // The registry hands a string value back with its terminating zero; an edited value
    // file may end in a line break.
    QString text = *value;
    while (!text.isEmpty() && text.back() == QChar(u'\0'))
        text.chop(1);
    text = text.trimmed();
    if (text.isEmpty())
        return builtIn;

    QString host;
    QString port = builtIn.port;
    if (text.startsWith(u'[')) {
        // "[v6-address]" or "[v6-address]:port"
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return builtIn;
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':'))
                return builtIn;
            port = portText(rest.mid(1));
        }
    } else if (text.count(u':') == 1) {
        const qsizetype colon = text.indexOf(u':');
        host = text.left(colon);
        port = portText(text.mid(colon + 1));
    } else {
        // a name, an IPv4 address, or a bare IPv6 address (several colons, no port)
        host = text;
    }
    if (!isHostText(host) || port.isEmpty())
        return builtIn;
    return {host, port};
}

} // namespace halvorn
