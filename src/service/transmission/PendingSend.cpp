/*
 * Sends each complete record of a store snapshot to the report server, one message at a time,
 * moved on only by ReportDelivery's signals. load() copies the store, and run() splits that copy
 * into lines and opens the connection. connected() and every written() call next(), which reads on
 * to the next full record, sends it and returns. A failure or the end of the lines reaches
 * finish(), which trims the sent bytes of the snapshot from the store.
 */
#include "PendingSend.h"

#include "platform/SystemLog.h"
#include "service/transmission/ReportDelivery.h"
#include "service/transmission/ReportMessage.h"
#include "service/transmission/StoredReports.h"

namespace halvorn {

namespace {
constexpr int FieldLines = 6; // application, module, class, procedure, description, date-time
}

PendingSend::PendingSend(StoredReports& store, ReportDelivery& delivery,
                         ReportServerEndpoint server, std::function<QString()> userName,
                         SystemLog& log, QObject* parent)
    : QObject(parent), m_store(store), m_delivery(delivery), m_server(std::move(server)),
      m_userName(std::move(userName)), m_log(log)
{
    // Signals that arrive after finish() or abandon() are ignored through m_running; the first
    // record goes out from here.
    connect(&m_delivery, &ReportDelivery::connected, this, [this] {
        if (!m_running)
            return;
        m_log.info(QStringLiteral("pending reports: connected to %1 port %2")
                       .arg(m_server.host, m_server.port));
        m_connected = true;
        next();
    });
    // The record just written is now sent in full, so the kept part of the store moves past it
    // before the next record is read.
    connect(&m_delivery, &ReportDelivery::written, this, [this] {
        if (!m_running)
            return;
        ++m_sent;
        m_sentTo = m_inFlight;
        next();
    });
    // A failure before connected() means no connection came; a failure after it means a message
    // was cut off.
    connect(&m_delivery, &ReportDelivery::failed, this, [this] {
        if (!m_running)
            return;
        finish(m_connected ? Outcome::ConnectionLost : Outcome::NoConnection);
    });
}

bool PendingSend::load()
{
    const std::optional<QByteArray> store = m_store.read();
    if (!store)
        return false;
    m_snapshot = *store;
    return true;
}

void PendingSend::run()
{
    // Everything is reset, so run() can follow another load(); every offset refers to m_snapshot.
    m_lines = ReportStoreReader::splitLines(m_snapshot);
    m_next = 0;
    m_sentTo = 0;
    m_inFlight = 0;
    m_sent = 0;
    m_cancel = false;
    m_connected = false;
    m_running = true;
    m_log.info(QStringLiteral("pending reports: sending the store (%1 lines) to %2 port %3")
                   .arg(m_lines.size())
                   .arg(m_server.host, m_server.port));
    // Opened last, since connected() or failed() may be emitted before open() returns.
    m_delivery.open(m_server);
}

// The byte offset where line `line` starts in the snapshot, which is just past the previous line's
// break. For "a\r\nbc\n", offsetOf(1) is 3 and offsetOf(2) is 6, the whole snapshot.
qsizetype PendingSend::offsetOf(qsizetype line) const
{
    return line == 0 ? 0 : m_lines.at(line - 1).next;
}

// The top of the record loop.
void PendingSend::next()
{
    while (m_running) {
        // Tested before the cancel, so a cancel seen after the last line still ends as AllSent.
        if (m_next >= m_lines.size()) {
            finish(Outcome::AllSent);
            return;
        }
        if (m_cancel) {
            finish(Outcome::Cancelled);
            return;
        }
        // Skip: every line that is not a marker goes by, one progress step each.
        const QByteArray line = m_lines.at(m_next++).text;
        emit lineRead();
        if (line != ReportStoreReader::RecordMarker)
            continue;

        QList<QByteArray> fields;
        while (fields.size() < FieldLines && m_next < m_lines.size()) {
            fields.append(m_lines.at(m_next++).text);
            emit lineRead();
        }
        // m_next is at the end now, so the next pass ends as AllSent, and that trims the cut
        // record along with the rest.
        if (fields.size() < FieldLines) {
            m_log.warning(QStringLiteral("pending reports: a record cut short by the end of the "
                                         "store is not sent: ") +
                          QString::fromLatin1(fields.join(" | ")));
            continue;
        }
        m_current = ReportStoreReader::recordFrom(fields);
        // The offset past the record's sixth field line; it becomes m_sentTo only once written()
        // arrives.
        m_inFlight = offsetOf(m_next);
        m_delivery.send(
            reportMessage(m_current.time, m_userName ? m_userName() : QString(), m_current.texts),
            PacingMs);
        return; // written() or failed() carries the loop on
    }
}

void PendingSend::keepFrom(qsizetype offset, const char* why)
{
    if (offset <= 0)
        return; // nothing was sent: the store stays exactly as it is
    if (!m_store.dropLeading(m_snapshot.left(offset)))
        m_log.warning(QStringLiteral("pending reports: the store could not be trimmed after %1; "
                                     "the sent records stay in it and will be offered again")
                          .arg(QLatin1String(why)));
}

void PendingSend::finish(Outcome outcome)
{
    // Cleared first, so the signal handlers set up in the constructor ignore anything the delivery
    // emits from now on.
    m_running = false;
    switch (outcome) {
    case Outcome::AllSent:
        // Also when the store was empty: an empty store is deleted.
        if (!m_store.dropLeading(m_snapshot))
            m_log.warning(QStringLiteral("pending reports: the store could not be trimmed after "
                                         "the send; the sent records stay in it and will be "
                                         "offered again"));
        break;
    case Outcome::Cancelled:
        // Keeps everything from the first unread line; records already written, and any lines
        // skipped before them, are removed.
        keepFrom(offsetOf(m_next), "a cancel");
        break;
    case Outcome::NoConnection:
        break;
    case Outcome::ConnectionLost:
        // m_sentTo leaves out the record in flight, so that record is kept.
        keepFrom(m_sentTo, "a lost connection");
        break;
    }
    // Indexed by the Outcome value, so the texts follow the enum's declared order.
    const char* said[] = {"everything sent", "cancelled", "no connection within 30 s",
                          "the connection was lost"};
    m_log.info(QStringLiteral("pending reports: %1; %2 record(s) sent")
                   .arg(QLatin1String(said[static_cast<int>(outcome)]))
                   .arg(m_sent));
    emit finished(outcome);
}

void PendingSend::abandon()
{
    // Does nothing after finish(); the record being written is kept, since m_sentTo does not cover
    // it.
    if (!m_running)
        return;
    m_running = false;
    keepFrom(m_sentTo, "the window closed");
    m_log.info(
        QStringLiteral("pending reports: window closed during the send; %1 sent").arg(m_sent));
}

} // namespace halvorn
