#pragma once
#include "service/transmission/ReportServer.h"
#include "service/transmission/ReportStoreReader.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <functional>

namespace halvorn {

class ReportDelivery;
class StoredReports;
class SystemLog;

// The record loop behind "Enviar Dados": every record of the store, in store order, over one
// connection, one report message each (the stored date-time, the sending user's name and the
// five stored texts), with the pacing pause after every message, the last one included.
//
// The store is read once, when the send starts. What has been sent is then taken from the
// front of the store, never the whole store deleted: records stored while the loop runs stay
// for the next offer, and each record ends up sent or stored, exactly once.
//
//   AllSent         every line read; the read part of the store is removed (the store is
//                   deleted when nothing was stored meanwhile)
//   Cancelled       cancel() was seen at the top of the loop; the store keeps the lines not
//                   yet read (from the empty line that opens the next record on)
//   NoConnection    no connection within 30 s; the store is untouched
//   ConnectionLost  the connection broke under a message; the store keeps that record and
//                   everything after it
//
// A record cut short by the end of the store (fewer than six lines after its marker) is not
// sent, since it would go out with fields that are not its own; its text goes to the system
// log, and it is removed with the rest when everything else has been sent, so it does not
// bring the offer back.
//
// The socket is left to the window, which closes it once it has told the user the outcome.
class PendingSend : public QObject
{
    Q_OBJECT
public:
    enum class Outcome { AllSent, Cancelled, NoConnection, ConnectionLost };
    Q_ENUM(Outcome)

    PendingSend(StoredReports& store, ReportDelivery& delivery, ReportServerEndpoint server,
                std::function<QString()> userName, SystemLog& log, QObject* parent = nullptr);

    // Reads the store; false when there is none to read (nothing else happens then).
    bool load();
    // Connects and runs the loop over what load() read.
    void run();
    // The cancel request; looked at only at the top of the loop (after the connection wait
    // and after each pause).
    void cancel() { m_cancel = true; }
    // Ends a running send at once (its window is going away), keeping every record not yet
    // sent in full; no outcome is signalled.
    void abandon();
    bool running() const { return m_running; }

    // The fields of the record being sent, as the window exposes them.
    StoredRecord current() const { return m_current; }

signals:
    // One more line of the store has been read (the progress bar's step).
    void lineRead();
    void finished(Outcome outcome);

private:
    void next();
    void keepFrom(qsizetype offset, const char* why);
    void finish(Outcome outcome);
    qsizetype offsetOf(qsizetype line) const;

    StoredReports& m_store;
    ReportDelivery& m_delivery;
    ReportServerEndpoint m_server;
    std::function<QString()> m_userName;
    SystemLog& m_log;

    QByteArray m_snapshot; // the store as read when the send started
    QList<ReportStoreReader::Line> m_lines;
    qsizetype m_next = 0;     // the next line to read
    qsizetype m_sentTo = 0;   // offset past the last record sent in full (or skipped)
    qsizetype m_inFlight = 0; // offset past the record whose message is being written
    int m_sent = 0;
    bool m_cancel = false;
    bool m_connected = false;
    bool m_running = false;
    StoredRecord m_current;
};

} // namespace halvorn
