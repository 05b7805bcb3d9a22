// The report store as any file may hold it: the reader's line and record rules, and the
// append's torn-tail rule on a store seeded with the input.
#include "FuzzSupport.h"

#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "platform/SystemLog.h"
#include "service/core/ReportStore.h"
#include "service/transmission/ReportStoreReader.h"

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

// The store seeded with the input, then one record appended: the new record reads back
// as the last one, and what came before is kept but for at most one record cut short.
void checkAppend(const QByteArray& store)
{
    static SilentMessageBox messageBox;
    static SilentLog log;
    static FixedClock clock;
    static const QString base = fuzz::scratchFolder();
    static ReportStore reportStore([] { return base; }, messageBox, log, clock);
    static const bool ready = [] { return QDir().mkpath(reportStore.systemFolder()); }();
    HALVORN_FUZZ_CHECK(ready);
    {
        QFile file(reportStore.storePath());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(store) != store.size())
            fuzz::fail("cannot write the store", __FILE__, __LINE__);
    }
    const ReportTexts texts{QStringLiteral("App"), QStringLiteral("Module"),
                            QStringLiteral("Class"), QStringLiteral("Procedure"),
                            QStringLiteral("the new one")};
    const QByteArray record = ReportStore::recordBytes(texts, clock.now());
    QString error;
    HALVORN_FUZZ_CHECK(reportStore.appendRecords(record, &error));
    const std::optional<QByteArray> after = reportStore.read();
    HALVORN_FUZZ_CHECK(after.has_value());

    const QList<StoredRecord> before = ReportStoreReader::readRecords(store);
    QList<StoredRecord> now = ReportStoreReader::readRecords(*after);
    HALVORN_FUZZ_CHECK(!now.isEmpty());
    HALVORN_FUZZ_CHECK(now.last() == ReportStoreReader::readRecords(record).constFirst());
    now.removeLast();
    HALVORN_FUZZ_CHECK(now.size() >= before.size() - 1 && now.size() <= before.size());
    HALVORN_FUZZ_CHECK(now == before.mid(0, now.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray store = fuzz::bytesOf(data, size);
    checkReader(store);
    checkAppend(store);
    return 0;
}
