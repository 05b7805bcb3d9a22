/*
 * Checks toAnsi and fromAnsi, which convert between QString and Windows-1252 bytes. The first test
 * runs a table of paired texts and bytes in both directions. The others check that characters the
 * code page lacks become "?", and that all 256 byte values survive a round trip.
 */
#include "platform/TextCodec.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using halvorn::fromAnsi;
using halvorn::toAnsi;

namespace {

struct Row
{
    const char* name;
    QString text;
    QByteArray bytes;
};

// Text and its Windows-1252 bytes, both ways.
const Row kRows[] = {
    {"ascii", QStringLiteral("sys reboot\r\n"), QByteArray("sys reboot\r\n")},
    {"portuguese", QStringLiteral("Definições ç ã é"),
     QByteArray("Defini\xe7\xf5"
                "es \xe7 \xe3 \xe9")},
    {"euro_and_quotes", QStringLiteral("€ “x”"), QByteArray("\x80 \x93x\x94")},
    {"empty", QString(), QByteArray()},
    {"nul_byte", QString(QChar(0)), QByteArray(1, '\0')},
};

TEST(TextCodec, ConvertsBothWays)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(toAnsi(row.text), row.bytes);
        EXPECT_EQ(fromAnsi(row.bytes), row.text);
    }
}

TEST(TextCodec, CharactersOutsideTheCodePageBecomeQuestionMarks)
{
    // The snowman lies inside the BMP, so it is one UTF-16 unit and one "?".
    EXPECT_EQ(toAnsi(QStringLiteral("a☃b")), QByteArray("a?b"));
    // A character outside the BMP is one "?", not two.
    EXPECT_EQ(toAnsi(QString::fromUtf8("x\xF0\x9F\x98\x80y")), QByteArray("x?y"));
}

TEST(TextCodec, EveryByteSurvivesARoundTrip)
{
    QByteArray all;
    // For the round trip to hold, fromAnsi must map each of the 256 bytes to exactly one character
    // that toAnsi turns back into the same byte.
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    const QString text = fromAnsi(all);
    EXPECT_EQ(text.size(), 256);
    EXPECT_EQ(toAnsi(text), all);
}

} // namespace
