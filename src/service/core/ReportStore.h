#pragma once
#include "report_client/ReportClient.h"
#include "service/transmission/StoredReports.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace halvorn {

class Clock;
class MessageBox;
class SystemLog;

// The report store: ErrorReport.txt in the folder "Zozo07" under the common application-data
// folder, one eight-line record per report, oldest first, Windows-1252 text with CR LF:
//   (empty) / "--- Error Report ---" / application / module / class / procedure /
//   description / "yyyy-mm-dd hh:mm"
// A CR or LF inside a text becomes a space, so a record is always eight lines.
//
// Every operation holds an exclusive flock on "Zozo07/ErrorReport.lock", so appends of
// several service processes and the pending-reports window never interleave. A change is
// written to ErrorReport.tmp, flushed to disk and renamed over the store: the store on disk
// is always the old or the new whole file, never a part.
class ReportStore final : public StoredReports
{
public:
    enum class AppendResult {
        Stored,      // the record is in the store
        FolderError, // "Zozo07" could not be created; the folder message was shown
        Failed,      // the store could not be read or replaced; it is unchanged (logged)
    };

    // `baseFolder` gives the common application-data folder; it is asked again for every
    // operation (nothing is cached).
    ReportStore(std::function<QString()> baseFolder, MessageBox& messageBox, SystemLog& log,
                const Clock& clock);

    QString systemFolder() const override; // <base>/Zozo07
    QString storePath() const override;    // <base>/Zozo07/ErrorReport.txt
    QString tempPath() const;              // <base>/Zozo07/ErrorReport.tmp
    QString lockPath() const;              // <base>/Zozo07/ErrorReport.lock

    // Appends one record. `done` runs when the append has finished, after the folder
    // message (if one was shown) has been closed.
    AppendResult append(const ReportTexts& texts, std::function<void()> done = {});

    // The whole store, or nullopt when it does not exist or cannot be read.
    std::optional<QByteArray> read() const override;
    // Takes `sent` from the front of the store under the lock: the rest goes through the
    // temporary file and the rename (the store is always the old or the new whole file), and
    // the store is deleted when no rest is left. Left as it is when it no longer begins with
    // `sent`.
    bool dropLeading(const QByteArray& sent) override;
    // Deletes the store; true when it is gone afterwards.
    bool remove() override;

    // One record as stored, stamped with `when` (local time).
    static QByteArray recordBytes(const ReportTexts& texts, const QDateTime& when);

private:
    std::function<QString()> m_baseFolder;
    MessageBox& m_messageBox;
    SystemLog& m_log;
    const Clock& m_clock;
};

} // namespace halvorn
