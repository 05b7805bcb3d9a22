/*
 * Delivers posted events first, then runs every event the loop has pending.
 */
#include "EventPump.h"

#include <QCoreApplication>

namespace halvorn {

void QtEventPump::letPendingEventsRun()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace halvorn
