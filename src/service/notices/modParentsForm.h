#pragma once
#include "service/notices/frmMainChilds.h"

#include <QList>
#include <QPointer>

namespace halvorn {

class ReportService;

// The queue of parent windows to unload later. Nothing in the suite hands it a window
// today (the reconnect notice's frmParent is never set), so it normally stays empty; the
// mechanism is kept for notices that do get a parent. A failure in either procedure is
// reported with the module's row and leaves the queue as it was.
class modParentsForm
{
public:
    static constexpr qint16 MaxCount = 32767; // DeletionCount is a 16-bit signed number

    explicit modParentsForm(ReportService& reports) : m_reports(reports) {}

    // Appends a window (which may be null) to the queue.
    void SetToDeletion(frmMainChilds* window);
    // Unloads every queued window, the last queued first, and empties the queue.
    void DeleteMarkedParents();

    qint16 DeletionCount() const { return m_DeletionCount; }
    const QList<QPointer<frmMainChilds>>& DeletionQueue() const { return m_DeletionQueue; }

private:
    void handleFailure(int number, const QString& description);

    ReportService& m_reports;
    QList<QPointer<frmMainChilds>> m_DeletionQueue{nullptr};
    qint16 m_DeletionCount = 0;
};

} // namespace halvorn
