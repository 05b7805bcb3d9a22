#pragma once
#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QObject>

class QIODevice;
class QTcpServer;
class QTcpSocket;
class QTimer;

// A report server for watching reports arrive: every connection is one record, written
// when the peer closes it as
//   <arrival, UTC ISO 8601 with ms> <peer address>:<peer port> <byte count>\n
//   <the bytes as received>\n
// The arrival is the moment of the first byte (of the connection for an empty record). A
// record cut at --max-bytes ends its header with " truncated", one closed by the idle
// time-out with " idle".
class ReportSink : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        qint64 maxBytes = 1 << 20; // per connection; more is cut off (the record says so)
        int maxConnections = 64;   // open at once; more are turned away at once
        int idleTimeoutMs = 60000; // a connection silent this long is recorded and closed
        bool utf8 = false;         // write the bytes read as Windows-1252 text in UTF-8
    };

    ReportSink(QIODevice& output, Options options, QObject* parent = nullptr);
    bool listen(const QHostAddress& address, quint16 port);
    QString errorString() const;
    QHostAddress address() const;
    quint16 port() const;

signals:
    void recorded(int total);
    // One line for the operator (main writes it to standard error): a connection turned
    // away, one closed for being idle.
    void logLine(const QString& line);

private:
    struct Pending
    {
        QDateTime arrival;
        QString peer; // address:port, an IPv6 address in brackets
        QByteArray bytes;
        bool truncated = false;
        bool idle = false; // closed by the idle time-out
        QTimer* idleTimer = nullptr;
    };
    void accept();
    void take(QTcpSocket* socket);
    void finish(QTcpSocket* socket);
    void idleTimedOut(QTcpSocket* socket);

    QIODevice& m_output;
    Options m_options;
    QTcpServer* m_server;
    QHash<QTcpSocket*, Pending> m_pending;
    int m_total = 0;
};
