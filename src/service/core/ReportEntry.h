#pragma once
#include "report_client/ReportClient.h"
#include "service/system/RegistryRead.h"

#include <functional>

namespace halvorn {

class MessageBox;
class ReportStore;
class SystemLog;

// What the service does with one report: a memory failure gets the memory warning; the
// three spellings of a connection failure are dropped; otherwise the "Show" setting decides
// between the error dialog and silent storage.
class ReportEntry
{
public:
    enum class Outcome { MemoryWarning, Dropped, Dialog, Stored };

    // Shows the calling object's error dialog with the texts and calls `closed` once it has
    // been closed.
    using DialogShower =
        std::function<void(const ReportTexts& texts, std::function<void()> closed)>;
    // Runs when a report's outcome has finished; false when a report that was to be stored
    // could not be.
    using Done = std::function<void(bool handled)>;
    // Appends a silent report whose folder exists and calls `done(stored)` once it is on disk.
    using Appender = std::function<void(const ReportTexts& texts, Done done)>;

    // `readShow` reads the "Show" setting; `canShowDialogs` is false for a service without a
    // display, which stores what it would have shown and says so in the system log.
    ReportEntry(MessageBox& messageBox, std::function<RegistryRead()> readShow, ReportStore& store,
                SystemLog& log, bool canShowDialogs);

    // Handles one report; `done` runs when its outcome has finished (the warning or the
    // dialog closed, the record appended, or at once for a dropped report).
    Outcome Report(const ReportTexts& texts, const DialogShower& showDialog, Done done);

    // Where silent reports go; by default they are appended to the store in this thread.
    void setAppender(Appender appender) { m_appender = std::move(appender); }

    // The "Show" decision: null and the text "0" mean store; anything else means show.
    static bool showsDialog(const RegistryRead& show);

private:
    MessageBox& m_messageBox;
    std::function<RegistryRead()> m_readShow;
    ReportStore& m_store;
    SystemLog& m_log;
    bool m_canShowDialogs;
    Appender m_appender;
};

// The key path and value name of the "Show" setting.
QString showSettingKey();
QString showSettingValue();

} // namespace halvorn
