// Draytek.db as any file may hold it: the reader against a plain model of its line rule.
// The first byte says how many lines to keep (1 to 4); the rest is the file.
#include "FuzzSupport.h"

#include "platform/Failure.h"
#include "platform/TextCodec.h"
#include "settings/DraytekDb.h"

#include <QFile>

using namespace halvorn;

namespace {

struct Expected
{
    QList<QByteArray> lines;
    bool tooLong = false;
};

// Lines end at LF, a CR before the end is dropped, a last line without LF still counts;
// only the first `keep` lines matter, and one of them longer than the limit is an error.
Expected model(const QByteArray& file, qsizetype keep)
{
    Expected out;
    qsizetype start = 0;
    while (start < file.size() && out.lines.size() < keep) {
        qsizetype lf = file.indexOf('\n', start);
        QByteArray line = lf < 0 ? file.mid(start) : file.mid(start, lf - start);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.size() > DraytekDb::MaxLineBytes) {
            out.tooLong = true;
            return out;
        }
        out.lines.append(line);
        if (lf < 0)
            break;
        start = lf + 1;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype keep = 1 + data[0] % 4;
    const QByteArray file = fuzz::bytesOf(data + 1, size - 1);
    const QString path = fuzz::scratchFolder() + QStringLiteral("/Draytek.db");
    {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(file) != file.size())
            fuzz::fail("cannot write the input file", __FILE__, __LINE__);
    }
    const Expected expected = model(file, keep);
    try {
        const QStringList lines = DraytekDb(path).readLines(keep);
        HALVORN_FUZZ_CHECK(!expected.tooLong);
        HALVORN_FUZZ_CHECK(lines.size() == expected.lines.size());
        for (qsizetype i = 0; i < lines.size(); ++i)
            HALVORN_FUZZ_CHECK(lines.at(i) == fromAnsi(expected.lines.at(i)));
    } catch (const Failure& failure) {
        HALVORN_FUZZ_CHECK(expected.tooLong);
        HALVORN_FUZZ_CHECK(failure.number == ErrorNumber::Overflow);
    }
    return 0;
}
