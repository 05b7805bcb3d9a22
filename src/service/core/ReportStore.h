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
// A CR or LF inside a text becomes a space, so a record is always eight lines; a text that is
// exactly the marker line gets a trailing space, so that no text is ever taken for a record's
// start.
//
// Every operation holds an exclusive flock on "Zozo07/ErrorReport.lock", so appends of
// several service processes and the pending-reports window never interleave; the lock is
// waited for at most 3 s. An append is one write at the end of the store and an fsync, after
// cutting back a record a crash left cut short (which was never acknowledged), so its cost
// does not grow with the store. Taking sent records from the front writes the rest to
// ErrorReport.tmp, flushes it and renames it over the store: the store on disk is always the
// old or the new whole file. No operation follows a link or waits on a FIFO in the place of
// a file. The folder is made 2770 and the files 0660 (owner and the folder's group).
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

    // Appends one record now, in this thread. `done` runs when the append has finished,
    // after the folder message (if one was shown) has been closed.
    AppendResult append(const ReportTexts& texts, std::function<void()> done = {});

    // Makes "Zozo07" when it is missing. False when it cannot be made: the folder message is
    // shown (`messageClosed` runs when it is closed) and the report is not to be stored.
    bool folderReady(const ReportTexts& texts, std::function<void()> messageClosed);
    // Appends whole records (recordBytes) under the lock with one write and one fsync; safe
    // from any thread (a record cut short that it removes is noted in the log, which must take
    // lines from any thread, as syslog does). False, with the reason, when they could not be
    // stored.
    bool appendRecords(const QByteArray& records, QString* error) const;
    // The clock the records are stamped by.
    QDateTime now() const;
    // How long an operation waits for the lock another process holds (ms; 3 s by default).
    void setLockWait(int ms) { m_lockWaitMs = ms; }

    // The whole store, or nullopt when it does not exist or cannot be read.
    std::optional<QByteArray> read() const override;
    std::optional<qsizetype> lineCount() const override;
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
    int m_lockWaitMs = 3000;
};

} // namespace halvorn
