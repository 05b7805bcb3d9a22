/*
 * Builds the report server's text by writing seven fields in a fixed order, each followed by "#",
 * and formats the stamp that the QDateTime overload puts first.
 */
#include "ReportMessage.h"

namespace halvorn {

namespace {
constexpr QChar Separator = u'#';
}

QString reportMessage(const QString& dateTime, const QString& user, const ReportTexts& texts)
{
    QString message;
    // Empty fields still get their separator: seven empty fields give "#######".
    for (const QString* field : {&dateTime, &user, &texts.application, &texts.module,
                                 &texts.className, &texts.procedure, &texts.description}) {
        message += *field;
        message += Separator;
    }
    return message;
}

QString reportMessage(const QDateTime& when, const QString& user, const ReportTexts& texts)
{
    return reportMessage(reportDateTime(when), user, texts);
}

QString reportDateTime(const QDateTime& when)
{
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace halvorn
