#pragma once
#include <QTcpServer>

namespace halvorn {

class SystemLog;

// The page's TCP side with bounds that the HTTP layer does not keep: what one client may send
// before it is answered (the HTTP layer would hold a request body of any size in memory), how
// long a connection may stay silent, and how many may be open at once (more are turned away).
// A connection past a bound is closed with a log line.
class BoundedTcpServer final : public QTcpServer
{
    Q_OBJECT
public:
    struct Bounds
    {
        qint64 maxRequestBytes = 1 << 20; // received since the last answer began
        int idleTimeoutMs = 30000;
        int maxConnections = 64;
    };

    BoundedTcpServer(Bounds bounds, SystemLog* log, QObject* parent = nullptr);
    int openConnections() const { return m_open; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void closed();
    void warn(const QString& line);

    Bounds m_bounds;
    SystemLog* m_log;
    int m_open = 0;
};

} // namespace halvorn
