#pragma once
#include <QDateTime>
#include <QString>

namespace halvorn {

// Text from the database made safe inside HTML text and attribute values: & < > " ' become
// entities, control characters other than tab and line breaks become U+FFFD.
QString htmlEscape(const QString& text);

// A moment as the pages show it: the server's local time, dd/MM/yyyy HH:mm:ss; "—" when null.
QString localTimeText(const QDateTime& moment);

// A day as the pages show it: dd/MM/yyyy.
QString dayText(const QDate& day);

// A query value percent-encoded for a link (UTF-8; every reserved character encoded).
QString urlValue(const QString& value);

} // namespace halvorn
