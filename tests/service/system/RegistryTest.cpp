/*
 * Checks modRegistry against a folder tree that stands in for the registry. Each key is a folder
 * path below a root, and each value is a file whose bytes are the value's data. The table test
 * writes every case into a fresh temporary directory, reads it through ObterValorString, and then
 * checks the result, any message box and any error report. Separate tests cover ValorString, which
 * does not follow references, the exact matching of root names, and how the default root is chosen
 * from the environment.
 */
#include "service/system/modRegistry.h"

#include "support/QtPrinters.h"
#include "support/Recorders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>

namespace halvorn {
// Defining this in namespace halvorn lets GoogleTest find it by argument-dependent lookup when it
// prints a mismatched RegistryRead.
inline void PrintTo(const RegistryRead& r, std::ostream* os)
{
    *os << (r.outcome == RegistryRead::Outcome::Null    ? "null"
            : r.outcome == RegistryRead::Outcome::Empty ? "empty"
                                                        : "text \"" + r.text.toStdString() + "\"");
}

} // namespace halvorn

using namespace halvorn;
using halvorn::test::RecordingMessageBox;
using halvorn::test::RecordingReportService;

namespace {

// Key is the backslash form that callers pass in; KeyDir is the same path with slashes, as it is
// laid out on disk.
const QString Key = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn\\Shared\\Mendwell");
const QString KeyDir = QStringLiteral("HKEY_LOCAL_MACHINE/SOFTWARE/Halvorn/Shared/Mendwell");

struct Case
{
    const char* name;
    std::map<QString, QByteArray> files; // path below the registry root -> value bytes
    QString keyPath;
    QString valueName;
    RegistryRead expected;
    // An empty `message` means no message box may appear at all.
    QString message; // the ill-formed-path message, or empty when none is expected
    // When set, exactly one report is expected; otherwise none may be sent.
    bool reported = false;
};

RegistryRead text(const char* utf8)
{
    return RegistryRead::ofText(QString::fromUtf8(utf8));
}

std::vector<Case> cases()
{
    // A value of ValueBufferSize - 1 bytes is read in full, but one extra byte ("ValueTooLong")
    // gives null.
    const QByteArray longest(modRegistry::ValueBufferSize - 1, 'x');
    // A missing key or value gives null. An ill-formed path (a lowercase root, a trailing
    // backslash, or "SREF=" with nothing after it) gives empty and shows "Formato Incorrecto"
    // followed by that path, while an unknown root gives empty with no message. A value starting
    // with "SREF=" is followed to the key it names, and the marker is case-sensitive. Leading
    // blanks are removed and trailing ones kept, and byte 0xE7 reads as "ç". Cycles give empty
    // plus one report.
    return {
        {"MissingValue", {{KeyDir + "/Other", "1"}}, Key, "Show", RegistryRead::null(), {}},
        {"MissingKey", {}, Key, "Show", RegistryRead::null(), {}},
        {"Zero", {{KeyDir + "/Show", "0"}}, Key, "Show", text("0"), {}},
        {"EmptyString", {{KeyDir + "/Show", ""}}, Key, "Show", text(""), {}},
        {"LeadingBlanksRemoved", {{KeyDir + "/Show", "  1"}}, Key, "Show", text("1"), {}},
        {"TrailingBlanksKept", {{KeyDir + "/Show", "1  "}}, Key, "Show", text("1  "), {}},
        {"AnsiByte", {{KeyDir + "/Show", "Sim\xe7"}}, Key, "Show", text("Simç"), {}},
        {"Reference",
         {{KeyDir + "/Show", "SREF=HKEY_CURRENT_USER\\Prefs"},
          {"HKEY_CURRENT_USER/Prefs/Show", "1"}},
         Key,
         "Show",
         text("1"),
         {}},
        {"ReferenceChain",
         {{KeyDir + "/Show", "SREF=HKEY_USERS\\A"},
          {"HKEY_USERS/A/Show", "SREF=HKEY_USERS\\B"},
          {"HKEY_USERS/B/Show", "0"}},
         Key,
         "Show",
         text("0"),
         {}},
        {"ReferenceToMissingKey",
         {{KeyDir + "/Show", "SREF=HKEY_USERS\\Nowhere"}},
         Key,
         "Show",
         RegistryRead::null(),
         {}},
        {"MarkerIsCaseSensitive",
         {{KeyDir + "/Show", "sref=HKEY_USERS\\A"}},
         Key,
         "Show",
         text("sref=HKEY_USERS\\A"),
         {}},
        {"ReferenceWithNothingAfter",
         {{KeyDir + "/Show", "SREF="}},
         Key,
         "Show",
         RegistryRead::empty(),
         QStringLiteral("Formato Incorrecto:\n\n")},
        {"LowerCaseRoot",
         {{KeyDir + "/Show", "1"}},
         Key.toLower(),
         "Show",
         RegistryRead::empty(),
         QStringLiteral("Formato Incorrecto:\n\n") + Key.toLower()},
        {"TrailingBackslash",
         {{KeyDir + "/Show", "1"}},
         Key + "\\",
         "Show",
         RegistryRead::empty(),
         QStringLiteral("Formato Incorrecto:\n\n") + Key + "\\"},
        {"RootOnly",
         {{"HKEY_LOCAL_MACHINE/Show", "root"}},
         "HKEY_LOCAL_MACHINE",
         "Show",
         text("root"),
         {}},
        {"UnknownRoot",
         {{"HKEY_NOWHERE/X/Show", "1"}},
         "HKEY_NOWHERE\\X",
         "Show",
         RegistryRead::empty(),
         {}},
        {"LongestValue",
         {{KeyDir + "/Show", longest}},
         Key,
         "Show",
         RegistryRead::ofText(QString::fromLatin1(longest)),
         {}},
        {"ValueTooLong",
         {{KeyDir + "/Show", longest + 'x'}},
         Key,
         "Show",
         RegistryRead::null(),
         {}},
        {"ValueIsAFolder", {{KeyDir + "/Show/inner", "1"}}, Key, "Show", RegistryRead::null(), {}},
        // A key path cannot step out of the registry tree.
        {"DotDotInKeyPath",
         {{"outside/Show", "1"}, {"HKEY_USERS/.keep", ""}},
         "HKEY_USERS\\..\\..\\outside",
         "Show",
         RegistryRead::null(),
         {}},
        {"SlashInValueName", {{KeyDir + "/a/Show", "1"}}, Key, "a/Show", RegistryRead::null(), {}},
        {"Cycle",
         {{"HKEY_USERS/A/Show", "SREF=HKEY_USERS\\B"}, {"HKEY_USERS/B/Show", "SREF=HKEY_USERS\\A"}},
         "HKEY_USERS\\A",
         "Show",
         RegistryRead::empty(),
         {},
         true},
        {"SelfReference",
         {{"HKEY_USERS/A/Show", "SREF=HKEY_USERS\\A"}},
         "HKEY_USERS\\A",
         "Show",
         RegistryRead::empty(),
         {},
         true},
    };
}

TEST(modRegistry, ObterValorStringReadsAndFollowsReferences)
{
    // Every case gets a fresh temporary tree, so cases cannot see each other's files.
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString root = dir.filePath(QStringLiteral("registry"));
        for (const auto& [path, bytes] : c.files) {
            const QString full = root + u'/' + path;
            ASSERT_TRUE(QDir().mkpath(QFileInfo(full).path()));
            QFile f(full);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        // The tree for the ".." case sits beside the root, where a path could escape to.
        if (QString(c.name) == QLatin1String("DotDotInKeyPath")) {
            QDir().mkpath(dir.filePath(QStringLiteral("outside")));
            QFile f(dir.filePath(QStringLiteral("outside/Show")));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("escaped");
        }
        RecordingMessageBox boxes;
        RecordingReportService reports;
        modRegistry registry(root, boxes, reports);

        EXPECT_EQ(registry.ObterValorString(c.keyPath, c.valueName), c.expected);

        if (c.message.isEmpty()) {
            EXPECT_TRUE(boxes.shown.isEmpty());
        } else {
            ASSERT_EQ(boxes.shown.size(), 1);
            EXPECT_EQ(boxes.shown[0].text, c.message);
            // Both the text and the absence of an icon are checked for the one expected box.
            EXPECT_EQ(boxes.shown[0].icon, MessageBox::Icon::None);
        }
        if (c.reported) {
            ASSERT_EQ(reports.reports.size(), 1);
            const ReportTexts& r = reports.reports[0];
            EXPECT_EQ(r.application, QStringLiteral("Módulo de Registo"));
            EXPECT_EQ(r.module, QStringLiteral("Tollmere"));
            EXPECT_EQ(r.className, QStringLiteral("modRegistry"));
            EXPECT_EQ(r.procedure, QStringLiteral("ObterValorString"));
            // Only the start of the description is fixed, error number 5; the rest is left
            // unchecked.
            EXPECT_TRUE(
                r.description.startsWith(QStringLiteral("Error Number = 5 | Description = ")))
                << r.description.toStdString();
        } else {
            EXPECT_TRUE(reports.reports.isEmpty());
        }
    }
}

TEST(modRegistry, ValorStringDoesNotFollowReferences)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(KeyDir));
    QFile f(dir.filePath(KeyDir + "/Show"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("SREF=HKEY_USERS\\A");
    f.close();
    RecordingMessageBox boxes;
    RecordingReportService reports;
    modRegistry registry(dir.path(), boxes, reports);
    // ValorString returns the "SREF=" text as it is, without following it.
    EXPECT_EQ(registry.ValorString(Key, "Show"),
              RegistryRead::ofText(QStringLiteral("SREF=HKEY_USERS\\A")));
}

TEST(modRegistry, RootNamesMatchExactlyInTableOrder)
{
    // Matching is exact: lowercase, a trailing space or an empty name all give RootKey::None.
    const std::pair<const char*, modRegistry::RootKey> roots[] = {
        {"HKEY_CLASSES_ROOT", modRegistry::RootKey::ClassesRoot},
        {"HKEY_CURRENT_USER", modRegistry::RootKey::CurrentUser},
        {"HKEY_LOCAL_MACHINE", modRegistry::RootKey::LocalMachine},
        {"HKEY_USERS", modRegistry::RootKey::Users},
        {"HKEY_PERFORMANCE_DATA", modRegistry::RootKey::PerformanceData},
        {"HKEY_CURRENT_CONFIG", modRegistry::RootKey::CurrentConfig},
        {"HKEY_DYN_DATA", modRegistry::RootKey::DynData},
        {"hkey_users", modRegistry::RootKey::None},
        {"HKEY_USERS ", modRegistry::RootKey::None},
        {"", modRegistry::RootKey::None},
    };
    for (const auto& [name, root] : roots)
        EXPECT_EQ(modRegistry::ObterChaveRaiz(QString::fromLatin1(name)), root) << name;
}

TEST(modRegistry, DefaultRootFollowsTheEnvironment)
{
    // The variable overrides the root, and once it is unset the default path ends in
    // "/halvorn/registry". It is cleared again so that later tests see the default.
    qputenv("HALVORN_REGISTRY_ROOT", "/tmp/some-registry");
    EXPECT_EQ(modRegistry::defaultRoot(), QStringLiteral("/tmp/some-registry"));
    qunsetenv("HALVORN_REGISTRY_ROOT");
    EXPECT_TRUE(modRegistry::defaultRoot().endsWith(QStringLiteral("/halvorn/registry")));
}

} // namespace
