/*
 * Turns an hour-list entry into an hour of the day, and builds the two Windows scheduler command
 * lines that delete and then recreate the daily task at that hour.
 */
#include "DailyTask.h"

#include <QRegularExpression>

namespace halvorn {

std::optional<int> dailyHour(const QString& hourEntry)
{
    // One or two digits with no leading zero, so "0", "05", " 6" and an empty entry all fail here.
    static const QRegularExpression form(QStringLiteral("^[1-9][0-9]?$"));
    if (!form.match(hourEntry).hasMatch())
        return std::nullopt;
    const int n = hourEntry.toInt();
    if (n > 24)
        return std::nullopt;
    // "24" becomes 0, which is midnight; 1 to 23 stay as they are.
    return n % 24;
}

QStringList schtasksCommandLines(int hour)
{
    const QString quote = QStringLiteral("\"");
    // Zero-padded to two digits: hour 6 gives "06", so /ST reads 06:00:00.
    const QString hh = QStringLiteral("%1").arg(hour, 2, 10, QLatin1Char('0'));
    return {
        QStringLiteral("cmd /C Schtasks.exe /DELETE /TN ") + quote + dailyTaskName() + quote +
            QStringLiteral(" /F"),
        QStringLiteral("cmd /C Schtasks.exe /CREATE /SC DAILY /ST ") + hh +
            QStringLiteral(":00:00 /F /TN ") + quote + dailyTaskName() + quote +
            QStringLiteral(" /TR ") + quote + QStringLiteral("%WinDir%\\Vorlan.exe") + quote,
    };
}

} // namespace halvorn
