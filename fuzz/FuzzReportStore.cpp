// The report store as any file may hold it: the reader's line and record rules, and the
// append's torn-tail rule on a store seeded with the input.
#include "FuzzSupport.h"

#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "platform/SystemLog.h"
#include "service/core/ReportStore.h"
#include "service/transmission/ReportStoreReader.h"

#include "platform/TextCodec.h"

#include <QFile>

using namespace halvorn;

namespace {

class SilentMessageBox final : public MessageBox
{
public:
    void show(const QString&, const QString&, Icon, std::function<void()> closed) override
    {
        if (closed)
            closed();
    }
};

class SilentLog final : public SystemLog
{
public:
    void write(Priority, const QString&) override {}
};

class FixedClock final : public Clock
{
public:
    QDateTime now() const override { return QDateTime(QDate(2026, 12, 9), QTime(6, 0)); }
};

void checkReader(const QByteArray& store)
{
    const QList<ReportStoreReader::Line> lines = ReportStoreReader::splitLines(store);
    HALVORN_FUZZ_CHECK(ReportStoreReader::countLines(store) == lines.size());
    qsizetype start = 0;
    for (const ReportStoreReader::Line& line : lines) {
        HALVORN_FUZZ_CHECK(!line.text.contains('\n'));
        HALVORN_FUZZ_CHECK(line.next > start && line.next <= store.size());
        // The text is the line as stored, less its LF or CR LF.
        const QByteArray whole = store.mid(start, line.next - start);
        HALVORN_FUZZ_CHECK(whole == line.text || whole == line.text + "\n" ||
                           whole == line.text + "\r\n");
        start = line.next;
    }
    HALVORN_FUZZ_CHECK(start == store.size());
    HALVORN_FUZZ_CHECK(ReportStoreReader::readRecords(store).size() * 7 <= lines.size());
}

ReportStore& reportStore()
{
    static SilentMessageBox messageBox;
    static SilentLog log;
    static FixedClock clock;
    static const QString base = fuzz::scratchFolder();
    static ReportStore store([] { return base; }, messageBox, log, clock);
    static const bool ready = QDir().mkpath(store.systemFolder());
    HALVORN_FUZZ_CHECK(ready);
    return store;
}

QList<StoredRecord> appendedTo(const QByteArray& store, const QByteArray& record)
{
    {
        QFile file(reportStore().storePath());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(store) != store.size())
            fuzz::fail("cannot write the store", __FILE__, __LINE__);
    }
    QString error;
    HALVORN_FUZZ_CHECK(reportStore().appendRecords(record, &error));
    const std::optional<QByteArray> after = reportStore().read();
    HALVORN_FUZZ_CHECK(after.has_value() && after->size() >= record.size());
    return ReportStoreReader::readRecords(*after);
}

ReportTexts textsFrom(const QList<QByteArray>& parts, qsizetype at)
{
    const auto part = [&](qsizetype i) {
        return i < parts.size() ? fromAnsi(parts.at(i)) : QString();
    };
    return {part(at), part(at + 1), part(at + 2), part(at + 3), part(at + 4)};
}

// A store as the service leaves it: whole records with any texts (the input's NUL-separated
// texts, five per record), then perhaps the start of one more that a crash cut short (the
// first byte says how much of it). One record appended to it: every whole record before is
// kept as it was, the cut one goes (unless only its last CR LF is missing), and the new
// one reads back as the last.
void checkAppend(const QByteArray& input)
{
    if (input.isEmpty())
        return;
    const QDateTime when = QDateTime(QDate(2026, 12, 9), QTime(6, 0));
    const QList<QByteArray> parts = input.mid(1).split('\0');
    QByteArray store;
    QList<StoredRecord> expected;
    qsizetype at = 0;
    for (; at + 5 <= parts.size(); at += 5) {
        const QByteArray record = ReportStore::recordBytes(textsFrom(parts, at), when);
        store += record;
        expected += ReportStoreReader::readRecords(record);
    }
    const QByteArray last = ReportStore::recordBytes(textsFrom(parts, at), when);
    const qsizetype cut = static_cast<uint8_t>(input.at(0));
    store += last.left(cut);
    // Whole, or all but its CR LF (the date-time whole): kept. All but the LF: the line is not
    // a whole date-time, so it goes.
    if (cut >= last.size() || cut == last.size() - 2)
        expected += ReportStoreReader::readRecords(last);

    const ReportTexts texts{QStringLiteral("App"), QStringLiteral("Module"),
                            QStringLiteral("Class"), QStringLiteral("Procedure"),
                            QStringLiteral("the new one")};
    const QByteArray record = ReportStore::recordBytes(texts, when);
    expected += ReportStoreReader::readRecords(record);
    HALVORN_FUZZ_CHECK(appendedTo(store, record) == expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray store = fuzz::bytesOf(data, size);
    checkReader(store);
    // Any bytes in the store's place: the append still succeeds and its record is whole.
    appendedTo(store, ReportStore::recordBytes({}, QDateTime(QDate(2026, 12, 9), QTime(6, 0))));
    checkAppend(store);
    return 0;
}
