#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

namespace halvorn {

// The report store as the pending-reports window sees it: read whole, trimmed from the front
// by what has been sent, or deleted. Every operation is atomic towards the reports that the
// service stores meanwhile (the service's store holds a lock around each).
class StoredReports
{
public:
    virtual ~StoredReports() = default;

    // The whole store; nullopt when it does not exist or cannot be read.
    virtual std::optional<QByteArray> read() const = 0;
    // The number of lines (a last line without its line end counts too), read without
    // holding the store in memory; nullopt as for read().
    virtual std::optional<qsizetype> lineCount() const = 0;
    // Removes `sent` from the front of the store, keeping whatever follows it (records the
    // window has not sent, and records stored since it read the store); deletes the store
    // when nothing follows. If the store no longer begins with `sent` (something else has
    // changed it meanwhile), it is left as it is. True when `sent` is no longer in front.
    virtual bool dropLeading(const QByteArray& sent) = 0;
    // Deletes the store; true when it is gone afterwards.
    virtual bool remove() = 0;

    virtual QString systemFolder() const = 0; // the folder that holds the store
    virtual QString storePath() const = 0;
};

} // namespace halvorn
