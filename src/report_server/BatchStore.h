#pragma once
#include "report_server/ReceivedReport.h"

#include <QList>
#include <QObject>

namespace halvorn {

// Commits batches of reports somewhere that may be slow (a database on another thread):
// store() returns at once and one of the signals follows, for one batch at a time.
class BatchStore : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void store(const QList<halvorn::ReceivedReport>& batch) = 0;

signals:
    void stored();
    void failed(const QString& error);
};

} // namespace halvorn
