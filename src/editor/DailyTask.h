#pragma once
#include "platform/Failure.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace halvorn {

// The daily task that starts Vorlan: its name, and the hour it runs at.
inline QString dailyTaskName()
{
    return QStringLiteral("Vorlan Auto");
}

// The hour of the day (0..23) an entry of the hour list stands for: "1" to "23" are those
// hours and "24" is midnight, 0. Anything else (an empty text when no entry is selected
// included) is no hour, and no task may be registered with it.
std::optional<int> dailyHour(const QString& hourEntry);

// Error numbers of a task replacement that fails.
namespace DailyTaskError {
constexpr int CannotStart = ErrorNumber::FileNotFound;             // the tool could not be started
constexpr int ToolFailed = ErrorNumber::PathFileAccess;            // it ran and said no
constexpr int TimedOut = ErrorNumber::DeviceIO;                    // it did not finish in time
constexpr int InvalidArgument = ErrorNumber::InvalidProcedureCall; // hour or program path
} // namespace DailyTaskError

// Where the daily task lives. replaceDailyTask() leaves exactly one daily entry named
// "Vorlan Auto" that starts Vorlan at hour:00:00, replacing any earlier one in one step.
// It returns at once; `done` runs exactly once (possibly before replaceDailyTask returns)
// with nullopt when the entry is in place, or the failure.
class DailyTaskScheduler
{
public:
    using Done = std::function<void(std::optional<Failure>)>;
    virtual ~DailyTaskScheduler() = default;
    virtual void replaceDailyTask(int hour, Done done) = 0;
    // Whether the entry can name Vorlan's path faithfully; asked before anything is saved.
    virtual bool canCarryProgramPath() const { return true; }
};

// The two command lines a Windows scheduler adapter starts, in this order: the deletion of
// the task, then its creation daily at hh:00:00 running "%WinDir%\Vorlan.exe" (left for
// the interpreter to expand). "cmd /C" ends the interpreter when the tool is done. `hour`
// must be 0..23.
QStringList schtasksCommandLines(int hour);

} // namespace halvorn
