// The registry stand-in with SREF= chains, against a plain model of the reading rules.
// Input: the first line is the key path read; every further line "<key path>=<value bytes>"
// puts the value "V" of that key into a tree built afresh under the scratch folder.
#include "FuzzSupport.h"

#include "platform/MessageBox.h"
#include "platform/TextCodec.h"
#include "report_client/ReportClient.h"
#include "service/system/modRegistry.h"

#include <QFile>
#include <QHash>

using namespace halvorn;

namespace {

// Each written key keeps its value in a file of this name, and the read under test asks for this
// same value name.
const QString ValueName = QStringLiteral("V");
// Caps the distinct keys written; a repeated key only overwrites its entry, so it does not count
// again.
constexpr int MaxEntries = 16;

// Runs the close callback at once, so a box never holds up the read, and counts how many boxes
// appeared.
class CountingMessageBox final : public MessageBox
{
public:
    void show(const QString&, const QString&, Icon, std::function<void()> closed) override
    {
        ++shown;
        if (closed)
            closed();
    }
    int shown = 0;
};

// Counts reports; the run expects exactly one when a reference chain was cut short and none
// otherwise.
class CountingReports final : public ReportService
{
public:
    void report(const ReportTexts&) override { ++reports; }
    int reports = 0;
};

// Accepts only path parts that map to one folder under the root: not empty, not "." or "..", no
// slash or NUL.
bool usable(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(u'/') && !name.contains(QChar(u'\0'));
}

// One read as the module documents it, over the values written.
RegistryRead modelRead(const QHash<QString, QByteArray>& values, const QString& keyPath)
{
    // A path that does not start with "HKEY_", ends with a backslash, or names an unknown root
    // reads as empty.
    if (!keyPath.startsWith(QLatin1String("HKEY_")) || keyPath.endsWith(u'\\'))
        return RegistryRead::empty();
    if (modRegistry::ObterChaveRaiz(keyPath.section(u'\\', 0, 0)) == modRegistry::RootKey::None)
        return RegistryRead::empty();
    const auto it = values.find(keyPath);
    // An unwritten key, or a value whose bytes plus one terminator exceed the buffer, reads as
    // null rather than empty.
    if (it == values.end() || it->size() + 1 > modRegistry::ValueBufferSize)
        return RegistryRead::null();
    QByteArray bytes = *it;
    while (bytes.startsWith(' '))
        bytes.remove(0, 1);
    return RegistryRead::ofText(fromAnsi(bytes));
}

RegistryRead modelChain(const QHash<QString, QByteArray>& values, const QString& keyPath,
                        bool* cutShort)
{
    RegistryRead value = modelRead(values, keyPath);
    // Follows each "SREF=" value to the key path after those five characters; one hop beyond
    // MaxReferences gives empty and sets cutShort.
    for (int followed = 0; value.isText() && value.text.startsWith(QLatin1String("SREF="));) {
        if (++followed > modRegistry::MaxReferences) {
            *cutShort = true;
            return RegistryRead::empty();
        }
        value = modelRead(values, value.text.mid(5));
    }
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // For example, "HKEY_A\\B\nHKEY_A\\B=x" reads key HKEY_A\\B and writes the value x under it.
    const QList<QByteArray> lines = fuzz::bytesOf(data, size).split('\n');
    const QString keyPath = fromAnsi(lines.constFirst());
    const QString root = fuzz::scratchFolder() + QStringLiteral("/registry");
    // Rebuilt for every input, so no key from an earlier run can answer this read.
    QDir(root).removeRecursively();
    HALVORN_FUZZ_CHECK(QDir().mkpath(root));

    QHash<QString, QByteArray> values;
    for (qsizetype i = 1; i < lines.size() && values.size() < MaxEntries; ++i) {
        const qsizetype eq = lines.at(i).indexOf('=');
        if (eq < 0)
            continue;
        const QString key = fromAnsi(lines.at(i).left(eq));
        const QStringList parts = key.split(u'\\');
        // Skipped lines write nothing, so the model's hash holds exactly the keys on disk.
        if (!key.startsWith(QLatin1String("HKEY_")) ||
            !std::all_of(parts.begin(), parts.end(), usable))
            continue;
        const QString folder = root + u'/' + parts.join(u'/');
        if (!QDir().mkpath(folder))
            continue;
        QFile file(folder + u'/' + ValueName);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            continue;
        const QByteArray value = lines.at(i).mid(eq + 1);
        if (file.write(value) != value.size())
            fuzz::fail("cannot write a value", __FILE__, __LINE__);
        values.insert(key, value);
    }

    CountingMessageBox messageBox;
    CountingReports reports;
    modRegistry registry(root, messageBox, reports);
    const RegistryRead got = registry.ObterValorString(keyPath, ValueName);

    bool cutShort = false;
    const RegistryRead expected = modelChain(values, keyPath, &cutShort);
    // Besides matching the model, the read must never hand back an unresolved reference, and it
    // may show at most one box.
    HALVORN_FUZZ_CHECK(got == expected);
    HALVORN_FUZZ_CHECK(!(got.isText() && got.text.startsWith(QLatin1String("SREF="))));
    HALVORN_FUZZ_CHECK(reports.reports == (cutShort ? 1 : 0));
    HALVORN_FUZZ_CHECK(messageBox.shown <= 1);
    return 0;
}
