#pragma once
#include "platform/Failure.h"

#include <QString>
#include <functional>
#include <optional>

namespace halvorn {

// What the dialog holds when OK is pressed.
struct SettingsInput
{
    QString address;
    QString password;
    QString confirmation;
    QString hourEntry; // the selected hour entry's text; empty when none is selected
};

// The texts of the dialog's refusals, shown in a message box titled "Vorlanset".
namespace SettingsMessages {
QString title();
QString noAddress();
QString noPassword();
QString passwordsDiffer();
// `position` counts from 1.
QString unstorablePassword(qsizetype position);
QString noHour();
// The folder of the programs cannot be named in the daily task.
QString unschedulableFolder();
// Why OK saved nothing: Draytek.db could not be written into `folder` (`lineBreak`: the
// address holds a line break, which the file cannot keep).
QString settingsNotSaved(const Failure& failure, const QString& folder, bool lineBreak);
// The settings were saved but the daily task was not replaced.
QString taskNotReplaced(const Failure& failure);
} // namespace SettingsMessages

// The checks before a save, in order; the first that fails gives its message and nothing is
// saved. The first three are the dialog's own (an address of spaces passes; the passwords are
// compared exactly). Then the password must come back from the settings file as typed
// (`firstUnstorable` gives the 0-based position of the first character that would not, and
// is asked only when the earlier checks pass), and an hour of the day must be selected.
using FirstUnstorable = std::function<std::optional<qsizetype>(const QString& password)>;
std::optional<QString> firstRefusal(const SettingsInput& input,
                                    const FirstUnstorable& firstUnstorable);

} // namespace halvorn
