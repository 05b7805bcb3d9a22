#pragma once
#include <QByteArray>
#include <QList>

namespace halvorn {

// Cuts one connection's byte stream into report messages. A message is seven "#"-terminated
// fields: date-time, user, application, module, class, procedure, description. Senders put
// no terminator after it, so a message ends
//   - at the end of its connection (the send window's one message), or
//   - at a pause in the stream, if what came before it is whole (the pending-reports window
//     pauses after every message), or
//   - inside the stream, at a "#" that closes at least the seventh field and is followed by a
//     date-time field ("yyyy-MM-dd HH:mm#" or "yyyy-MM-dd HH:mm:ss#"): the next message's
//     first field (messages that arrive together in one read); once the connection has
//     closed, the beginning of a date-time after such a "#" is enough (the next message was
//     cut short).
// A description may hold "#" (the six head fields cannot: they are a date-time, a user name
// and program identifiers), so the description runs to the message's last "#". Only a
// description holding "#" followed by a date-time and "#" could be cut in two; the two parts
// are then stored as two reports, never dropped.
// "Whole" means at least seven "#" and a last "#" followed by nothing but line ends (a
// message typed by hand may end in one). What the end of a connection cuts short is still a
// message, marked incomplete.
class ReportFraming
{
public:
    struct Message
    {
        QByteArray raw;
        bool complete = true;
    };

    static constexpr qsizetype DefaultMaxMessageBytes = 1 << 20;
    explicit ReportFraming(qsizetype maxMessageBytes = DefaultMaxMessageBytes);

    // Bytes as they arrive; the messages they close.
    QList<Message> feed(const QByteArray& bytes);
    // The stream paused: a whole message waiting is over.
    QList<Message> pause();
    // The stream ended: what is waiting is the last message, whole or cut short.
    QList<Message> finish();

    // True once a message outgrew the bound: it was given out cut short (its first
    // maxMessageBytes), and the rest of the stream is not read (the caller closes it).
    bool overflowed() const { return m_overflowed; }
    qsizetype discarded() const { return m_discarded; }
    // Bytes received and not yet given out in a message.
    qsizetype buffered() const { return m_buffer.size(); }

private:
    enum class Match { Yes, No, Undecided };
    void split(QList<Message>& out, bool closed);
    static Match dateFieldAt(const QByteArray& bytes, qsizetype at, bool closed);
    bool whole() const;
    void take(QList<Message>& out, qsizetype length, bool complete);

    qsizetype m_max;
    QByteArray m_buffer;
    qsizetype m_scanned = 0; // bytes of m_buffer already looked at for a boundary
    int m_hashes = 0;        // "#" among them
    bool m_overflowed = false;
    qsizetype m_discarded = 0;
};

} // namespace halvorn
