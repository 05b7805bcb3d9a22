#include "ReportFraming.h"

namespace halvorn {

namespace {
constexpr char Separator = '#';
constexpr int FieldsPerMessage = 7;
// "yyyy-MM-dd HH:mm", then "#" or ":ss#". 'd' stands for a digit.
constexpr char DateTimeShape[] = "dddd-dd-dd dd:dd";
constexpr qsizetype DateTimeLength = sizeof(DateTimeShape) - 1;

bool fits(char byte, char shape)
{
    return shape == 'd' ? (byte >= '0' && byte <= '9') : byte == shape;
}
} // namespace

ReportFraming::ReportFraming(qsizetype maxMessageBytes) : m_max(maxMessageBytes) {}

QList<ReportFraming::Message> ReportFraming::feed(const QByteArray& bytes)
{
    QList<Message> out;
    if (m_overflowed) {
        m_discarded += bytes.size();
        return out;
    }
    m_buffer += bytes;
    split(out, false);
    if (m_buffer.size() > m_max)
        take(out, m_buffer.size(), false);
    return out;
}

QList<ReportFraming::Message> ReportFraming::pause()
{
    QList<Message> out;
    split(out, false);
    if (whole())
        take(out, m_buffer.size(), true);
    return out;
}

QList<ReportFraming::Message> ReportFraming::finish()
{
    QList<Message> out;
    split(out, true);
    if (whole())
        take(out, m_buffer.size(), true);
    if (!m_buffer.isEmpty())
        take(out, m_buffer.size(), false);
    return out;
}

void ReportFraming::split(QList<Message>& out, bool closed)
{
    for (;;) {
        const qsizetype at = m_buffer.indexOf(Separator, m_scanned);
        if (at < 0) {
            m_scanned = m_buffer.size();
            return;
        }
        m_scanned = at;
        if (m_hashes + 1 >= FieldsPerMessage) {
            const Match next = dateFieldAt(m_buffer, at + 1, closed);
            if (next == Match::Undecided)
                return; // wait for the bytes that decide it
            if (next == Match::Yes) {
                take(out, at + 1, true);
                continue;
            }
        }
        ++m_hashes;
        ++m_scanned;
    }
}

ReportFraming::Match ReportFraming::dateFieldAt(const QByteArray& bytes, qsizetype at, bool closed)
{
    // Bytes that run out while they still look like a date-time: undecided while more may
    // come; once the stream has closed, the next message had begun (and is cut short).
    const auto ranOut = [&](qsizetype matched) {
        return closed ? (matched > 0 ? Match::Yes : Match::No) : Match::Undecided;
    };
    const auto byteAt = [&](qsizetype i) -> int {
        return at + i < bytes.size() ? static_cast<unsigned char>(bytes.at(at + i)) : -1;
    };
    for (qsizetype i = 0; i < DateTimeLength; ++i) {
        const int b = byteAt(i);
        if (b < 0)
            return ranOut(i);
        if (!fits(char(b), DateTimeShape[i]))
            return Match::No;
    }
    // "#" straight away, or ":ss#".
    static constexpr char Seconds[] = ":dd#";
    int b = byteAt(DateTimeLength);
    if (b == Separator)
        return Match::Yes;
    for (qsizetype i = 0; i < 4; ++i) {
        b = byteAt(DateTimeLength + i);
        if (b < 0)
            return ranOut(DateTimeLength + i);
        if (!fits(char(b), Seconds[i]))
            return Match::No;
    }
    return Match::Yes;
}

bool ReportFraming::whole() const
{
    qsizetype end = m_buffer.size();
    while (end > 0 && (m_buffer.at(end - 1) == '\n' || m_buffer.at(end - 1) == '\r'))
        --end;
    if (end == 0 || m_buffer.at(end - 1) != Separator)
        return false;
    return m_buffer.left(end).count(Separator) >= FieldsPerMessage;
}

void ReportFraming::take(QList<Message>& out, qsizetype length, bool complete)
{
    if (length > m_max) {
        // Over the bound: its first m_max bytes, marked, and nothing more of this stream.
        out.append({QByteArray(m_buffer.constData(), m_max), false});
        m_overflowed = true;
        m_discarded += m_buffer.size() - m_max;
        m_buffer.clear();
    } else {
        // A copy of its own, of its own size: a message may be held for a while, and a slice
        // of the buffer would keep the whole buffer's memory.
        out.append({QByteArray(m_buffer.constData(), length), complete});
        m_buffer.remove(0, length);
    }
    m_scanned = 0;
    m_hashes = 0;
}

} // namespace halvorn
