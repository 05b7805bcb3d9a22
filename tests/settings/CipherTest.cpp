// The machine-bound cipher and its machine key.
#include "settings/MachineSerial.h"
#include "settings/modEncriptSerial.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"

#include "platform/TextCodec.h"

#include <QFile>
#include <QTemporaryDir>
#include <gmock/gmock.h>

namespace halvorn {
namespace {

using test::RecordingReportService;

// Builds a string from single-byte codes through the same code-page decoding the cipher output
// goes through, so expectations can name exact codes such as 146 instead of typing the characters.
QString codes(std::initializer_list<int> list)
{
    QByteArray bytes;
    for (int c : list)
        bytes.append(static_cast<char>(c));
    return fromAnsi(bytes);
}

// One row: the key's serial, the plain text, what enciphering writes (nullopt: it fails)
// and what deciphering that gives back (nullopt: it fails).
struct CipherCase
{
    // Printed by PrintTo and used as the generated test name, so each must be a valid and distinct
    // test identifier.
    const char* name;
    qint32 serial;
    QString plain;
    std::optional<QString> enciphered;
    std::optional<QString> deciphered;
};

// Lets googletest show a failing parameter by its name instead of dumping the strings inside it.
void PrintTo(const CipherCase& c, std::ostream* os)
{
    *os << c.name;
}

class CipherRoundTrip : public ::testing::TestWithParam<CipherCase>
{
};

// Enciphering adds the code of each character of the serial's decimal text to each plain
// character, cycling through that key, apart from the few sums the table cases rewrite. With
// serial 123 the key codes are 49 50 51, so "ab" gives 97+49=146 and 98+50=148, and "aaaaa" wraps
// round to 146 147 148 146 147. Serial -1 makes the key "-1", so "AAA" gives 65+45=110, 65+49=114,
// then 110 again.
TEST_P(CipherRoundTrip, EnciphersAndDeciphers)
{
    const CipherCase& c = GetParam();
    FixedVolumeSerial volume(c.serial);
    RecordingReportService reports;
    modEncriptSerial cipher(volume, reports);

    const QString written = cipher.EncriptSerial(c.plain);
    // A failed encipherment yields an empty string, not a partial one, and exactly one report. For
    // example, "a" then code 208 under key "0": 145 fits, but 208+48=256 cannot be written, so
    // even the first character is dropped.
    if (!c.enciphered) {
        EXPECT_EQ(written, QString());
        ASSERT_EQ(reports.reports.size(), 1);
        EXPECT_EQ(reports.reports[0],
                  (ReportTexts{"EncriptSerial", "EncriptSerial", "modEncriptSerial",
                               "EncriptSerial", "Invalid procedure call or argument"}));
        return;
    }
    EXPECT_EQ(written, *c.enciphered);
    // One output character per input character: the cipher neither pads nor shortens.
    EXPECT_EQ(written.size(), c.plain.size());
    const QString back = cipher.DencriptSerial(written);
    // Some sums encipher without error but do not come back. Under key "0", 200 returns as "m" and
    // 201 fails, so the two expectations are kept apart.
    if (c.deciphered) {
        EXPECT_EQ(back, *c.deciphered);
        EXPECT_TRUE(reports.reports.isEmpty());
    } else {
        EXPECT_EQ(back, QString());
        ASSERT_EQ(reports.reports.size(), 1);
        // Only the procedure is pinned here; the full text of a deciphering report is checked in
        // the next test.
        EXPECT_EQ(reports.reports[0].procedure, QStringLiteral("DencriptSerial"));
    }
    // The key is derived once and kept.
    EXPECT_EQ(volume.calls, 1);
}

// Key "0" has the single code 48; key "123" the codes 49 50 51; "-1" the codes 45 49.
INSTANTIATE_TEST_SUITE_P(
    Cipher, CipherRoundTrip,
    ::testing::Values(
        CipherCase{"TextShorterThanKey", 123, "ab", codes({146, 148}), "ab"},
        CipherCase{"KeyReusedPastItsLength", 123, "aaaaa", codes({146, 147, 148, 146, 147}),
                   "aaaaa"},
        CipherCase{"OneCharacterKeyShiftsEveryCharacterAlike", 7, "abc",
                   codes({97 + 55, 98 + 55, 99 + 55}), "abc"},
        CipherCase{"NegativeSerialLeadingMinusTakesPart", -1, "AAA", codes({110, 114, 110}), "AAA"},
        CipherCase{"UnreadableVolumeKeyZero", 0, "pw", codes({112 + 48, 119 + 48}), "pw"},
        CipherCase{"Windows1252Characters", 0, QStringLiteral("€Ç"), codes({128 + 48, 199 + 48}),
                   QStringLiteral("€Ç")},
        CipherCase{"Sum127WrittenAs254", 0, "O", codes({254}), "O"},
        CipherCase{"Sum129WrittenAs255", 0, "Q", codes({255}), "Q"},
        CipherCase{"Sum141WrittenAs252", 0, "]", codes({252}), "]"},
        CipherCase{"Sum143WrittenAs251", 0, "_", codes({251}), "_"},
        CipherCase{"Sum144WrittenAs250", 0, "`", codes({250}), "`"},
        CipherCase{"Sum157WrittenAs248", 0, "m", codes({248}), "m"},
        // 200 + 48 = 248 is written unchanged and read back through the table as 157 - 48.
        CipherCase{"Sum248ComesBackAsAnotherCharacter", 0, codes({200}), codes({248}), "m"},
        // 201 + 48 = 249 reads back as 36 - 48: deciphering fails.
        CipherCase{"Sum249FailsOnTheWayBack", 0, codes({201}), codes({249}), std::nullopt},
        CipherCase{"SumOver255Fails", 0, codes({'a', 208}), std::nullopt, std::nullopt},
        CipherCase{"EmptyText", 0, "", QString(), QString()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cipher, DecipheringFailuresReturnEmptyAndReportWithoutTheKey)
{
    // Key "-1" (codes 45 49): a hand-typed " " (32) is below its key code; 253 stands for
    // the sum 35, which no derived key can reach.
    for (const QString& text : {QStringLiteral("ok "), codes({253})}) {
        // A fresh volume, recorder and cipher for each text, so each case sees only its own single
        // report.
        FixedVolumeSerial volume(-1);
        RecordingReportService reports;
        modEncriptSerial cipher(volume, reports);
        EXPECT_EQ(cipher.DencriptSerial(text), QString());
        ASSERT_EQ(reports.reports.size(), 1);
        EXPECT_EQ(reports.reports[0],
                  (ReportTexts{"EncriptSerial", "EncriptSerial", "modEncriptSerial",
                               "DencriptSerial", "Invalid procedure call or argument"}));
        // The report must not carry the key: its description is checked for the serial's text
        // "-1".
        EXPECT_FALSE(reports.reports[0].description.contains(QStringLiteral("-1")));
    }
}

TEST(Cipher, TextFromAnotherMachineDoesNotComeBack)
{
    // Different serials give different key digits, so the reader applies other codes and does not
    // recover the password. Its result may be other text or empty.
    FixedVolumeSerial here(123456);
    FixedVolumeSerial there(654321);
    RecordingReportService reports;
    modEncriptSerial writer(here, reports);
    modEncriptSerial reader(there, reports);
    const QString stored = writer.EncriptSerial(QStringLiteral("s3cret"));
    ASSERT_FALSE(stored.isEmpty());
    EXPECT_NE(reader.DencriptSerial(stored), QStringLiteral("s3cret"));
}

// A volume that cannot be asked at all: a run-time failure inside ObterInfoDrive.
class FailingVolume final : public VolumeSerial
{
public:
    explicit FailingVolume(QString description) : m_description(std::move(description)) {}
    // Counts each call before throwing, so tests can see whether a failed key derivation is tried
    // again.
    qint32 serialOf(const QString&) override
    {
        ++calls;
        // Raised as the module's Failure with DeviceIO; the cipher is expected to report it rather
        // than let it escape.
        throw Failure(ErrorNumber::DeviceIO, m_description);
    }
    int calls = 0;

private:
    QString m_description;
};

TEST(Cipher, KeyDerivationFailureLeavesKeyEmptyAndIsRetried)
{
    // The cipher module reports even a blank description.
    FailingVolume volume(QStringLiteral("  "));
    RecordingReportService reports;
    modEncriptSerial cipher(volume, reports);

    // The failure surfaces twice: first from ObterInfoDrive with the volume's own description,
    // then from EncriptSerial when it indexes the empty key.
    EXPECT_EQ(cipher.EncriptSerial(QStringLiteral("pw")), QString());
    ASSERT_EQ(reports.reports.size(), 2);
    EXPECT_EQ(reports.reports[0], (ReportTexts{"EncriptSerial", "EncriptSerial", "modEncriptSerial",
                                               "ObterInfoDrive", "  "}));
    // With no key, slot 1 holds no code: the first character fails.
    EXPECT_EQ(reports.reports[1], (ReportTexts{"EncriptSerial", "EncriptSerial", "modEncriptSerial",
                                               "EncriptSerial", "Subscript out of range"}));

    // An empty text needs no key slot: no failure, but the key is still derived again.
    reports.reports.clear();
    // A failed derivation leaves nothing kept, so this call asks the volume again. That raises
    // calls to 2 and brings a fresh ObterInfoDrive report, although no key slot is read.
    EXPECT_EQ(cipher.DencriptSerial(QString()), QString());
    EXPECT_EQ(volume.calls, 2);
    ASSERT_EQ(reports.reports.size(), 1);
    EXPECT_EQ(reports.reports[0].procedure, QStringLiteral("ObterInfoDrive"));
}

TEST(Cipher, ObterInfoDriveUsesTheFirstCharacterAfterTrimming)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString id = dir.filePath(QStringLiteral("machine-id"));
    QFile f(id);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("ffffffff0123456789abcdef01234567\n");
    f.close();
    // The file starts with ffffffff, so the volume's serial is -1 and the key text is "-1".
    MachineSerial volume(id);
    RecordingReportService reports;
    modEncriptSerial cipher(volume, reports);
    // The path is trimmed and its first character compared without regard to case, so "  c  " and
    // "C:\Windows" both reach the C: serial, while "D" and an empty path get 0.
    EXPECT_EQ(cipher.ObterInfoDrive(QStringLiteral("  c  ")), QStringLiteral("-1"));
    EXPECT_EQ(cipher.ObterInfoDrive(QStringLiteral("C:\\Windows")), QStringLiteral("-1"));
    EXPECT_EQ(cipher.ObterInfoDrive(QStringLiteral("D")), QStringLiteral("0"));
    EXPECT_EQ(cipher.ObterInfoDrive(QString()), QStringLiteral("0"));
    // GetSerialNumber gives the same text as the C: lookup here.
    EXPECT_EQ(cipher.GetSerialNumber(), QStringLiteral("-1"));
    EXPECT_TRUE(reports.reports.isEmpty());
}

TEST(MachineSerial, FirstEightHexDigitsAsSigned32Bit)
{
    const struct
    {
        const char* name;
        QByteArray content;
        qint32 serial;
    } cases[] = {
        {"all ones is -1", "ffffffff0123456789abcdef01234567\n", -1},
        {"typical", "3d1219c7a0b1c2d3e4f5061728394a5b\n", 0x3d1219c7},
        {"top bit set", "80000000000000000000000000000000\n", INT32_MIN},
        {"largest positive", "7fffffff000000000000000000000000\n", INT32_MAX},
        {"upper-case digits", "FFFFFFFE\n", -2},
        {"exactly eight digits", "00000010", 16},
        {"zero", "00000000000000000000000000000000\n", 0},
        {"too short", "abc\n", 0},
        {"empty", "", 0},
        {"not hex", "zz1219c7a0b1c2d3e4f5061728394a5b\n", 0},
        {"leading blank", " 3d1219c7a0b1c2d3e4f5061728394a5\n", 0},
    };
    // The first eight characters are read as hex and reinterpreted as signed 32-bit, so ffffffff
    // is -1 and 80000000 is INT32_MIN. Fewer than eight hex digits, a non-hex character or a
    // leading blank give 0, and anything after the eighth digit is ignored.
    for (const auto& c : cases)
        EXPECT_EQ(MachineSerial::fromMachineId(c.content), c.serial) << c.name;
}

TEST(MachineSerial, UnreadableFileOrOtherVolumeGivesZero)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    MachineSerial missing(dir.filePath(QStringLiteral("no-such-file")));
    // A missing file and a folder both read as serial 0 rather than raising.
    EXPECT_EQ(missing.serialOf(QStringLiteral("C:\\")), 0);
    MachineSerial folder(dir.path()); // a folder cannot be read as a file
    EXPECT_EQ(folder.serialOf(QStringLiteral("C:\\")), 0);

    const QString id = dir.filePath(QStringLiteral("machine-id"));
    QFile f(id);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("0000002a000000000000000000000000\n");
    f.close();
    MachineSerial present(id);
    // Only the C: volume has a serial: "c:\" matches in any case, while "D:\" gets 0.
    EXPECT_EQ(present.serialOf(QStringLiteral("c:\\")), 42);
    EXPECT_EQ(present.serialOf(QStringLiteral("D:\\")), 0);
}

// The editor's check agrees with what the cipher really does: a password passes exactly
// when it comes back unchanged, and the position named is the first that does not.
TEST(StorableCheck, AgreesWithTheCipherForEveryCode)
{
    // These serials give keys of one and two characters, one of them with the minus sign as key
    // code 45.
    for (const qint32 serial : {0, -1, 12}) {
        FixedVolumeSerial volume(serial);
        RecordingReportService reports;
        modEncriptSerial cipher(volume, reports);
        for (int code = 0; code < 256; ++code) {
            // Two characters so that the second key slot is used where there is one.
            const QString password = QStringLiteral("a") + codes({code}) + codes({code});
            const QString back = cipher.DencriptSerial(cipher.EncriptSerial(password));
            const std::optional<qsizetype> bad = cipher.firstUnstorableCharacter(password);
            SCOPED_TRACE(testing::Message() << "serial " << serial << " code " << code);
            // The check must match the round trip exactly: it names no position precisely when the
            // text comes back unchanged.
            if (back == password) {
                EXPECT_EQ(bad, std::nullopt);
                continue;
            }
            ASSERT_TRUE(bad.has_value());
            // The character named is the first whose code plus key code is over 247.
            const QByteArray key = QByteArray::number(serial);
            for (qsizetype i = 0; i < *bad; ++i)
                EXPECT_LE(toAnsi(password.mid(i, 1)).at(0) & 0xFF, 247 - key.at(i % key.size()));
            // E.g. key "0" (48): code 200 gives 248 > 247 and is named, matching the round-trip
            // case where 248 comes back as another character.
            EXPECT_GT(code + key.at(*bad % key.size()), 247);
        }
    }
}

TEST(StorableCheck, NamesCharactersOutsideTheCodePage)
{
    FixedVolumeSerial volume(0);
    RecordingReportService reports;
    modEncriptSerial cipher(volume, reports);
    const struct
    {
        const char* name;
        QString password;
        std::optional<qsizetype> position;
    } cases[] = {
        {"empty", QString(), std::nullopt},
        {"plain", QStringLiteral("Adm1n-pw"), std::nullopt},
        {"question mark itself", QStringLiteral("a?b"), std::nullopt},
        {"letter outside the code page", QStringLiteral("abā"), 2},
        {"emoji (surrogate pair)", QStringLiteral("x😀y"), 1},
        {"lone surrogate", QString(QChar(0xD800)), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cipher.firstUnstorableCharacter(c.password), c.position) << c.name;
    EXPECT_TRUE(reports.reports.isEmpty());
}

TEST(StorableCheck, EmptyKeyFailsAtTheFirstCharacter)
{
    FailingVolume volume(QStringLiteral("unreadable"));
    RecordingReportService reports;
    modEncriptSerial cipher(volume, reports);
    // With no key, even the first character has no key slot, so position 0 agrees with
    // EncriptSerial's "Subscript out of range" failure.
    EXPECT_EQ(cipher.firstUnstorableCharacter(QStringLiteral("pw")), 0);
}

} // namespace
} // namespace halvorn
