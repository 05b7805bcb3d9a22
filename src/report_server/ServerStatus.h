#pragma once
#include <QString>

namespace halvorn {

// How the receiving side stands, for /health and the page's notice.
struct ServerStatus
{
    bool databaseOk = true; // the last commit (or the first connection) worked
    QString databaseError;  // why not, when it did not
    qint64 heldReports = 0; // received, not yet committed
    bool accepting = true;  // false: new connections are refused until the held ones are stored
};

} // namespace halvorn
