/*
 * Checks the report line byte for byte. reportMessage joins the date-time, the user and the five
 * texts, each followed by '#', and toAnsi turns the result into one byte per character. The
 * parameterized WireBytes test runs each MessageCase through that path, and PrintTo and the name
 * generator label any failure by the case name. A second overload takes a stored date-time string
 * and uses it unchanged.
 */
#include "service/transmission/ReportMessage.h"
#include "platform/TextCodec.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace halvorn {
namespace {

struct MessageCase
{
    const char* name;
    QDateTime when;
    QString user;
    ReportTexts texts;
    // Seven fields give seven '#' separators, one after each field including the last.
    QByteArray wire; // the bytes the report server receives
};

// Without this, gtest would dump the whole struct; with it, failures show only the case name.
void PrintTo(const MessageCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReportMessageTest : public ::testing::TestWithParam<MessageCase>
{
};

TEST_P(ReportMessageTest, WireBytes)
{
    const MessageCase& c = GetParam();
    EXPECT_EQ(toAnsi(reportMessage(c.when, c.user, c.texts)), c.wire);
}

// Morning has a single-digit month, day and hour, so its line shows the zero padding: 2023-11-07
// 09:05:41.
const QDateTime Afternoon(QDate(2009, 11, 23), QTime(17, 5, 42));
const QDateTime Morning(QDate(2023, 11, 7), QTime(9, 5, 41));

// The cases show that fields are never escaped or trimmed. Empty texts give adjacent '#', a '#'
// inside a text is copied as is, and leading and trailing spaces and CR LF stay. The letters ã, ó,
// í and ç each become a single byte. The lambda makes each case name the test suffix, so names
// must stay letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Messages, ReportMessageTest,
    ::testing::Values(MessageCase{"all_fields_in_order",
                                  Afternoon,
                                  "ana",
                                  {"Halvorn Software", "Vorlan", "Main", "Main",
                                   "Error Number = 10061 | Description = Connection refused"},
                                  "2009-11-23 17:05:42#ana#Halvorn Software#Vorlan#Main#Main#"
                                  "Error Number = 10061 | Description = Connection refused#"},
                      MessageCase{"hours_and_minutes_zero_padded",
                                  Morning,
                                  "u",
                                  {"a", "m", "c", "p", "d"},
                                  "2023-11-07 09:05:41#u#a#m#c#p#d#"},
                      MessageCase{"empty_class_gives_two_separators",
                                  Morning,
                                  "u",
                                  {"a", "m", "", "p", "d"},
                                  "2023-11-07 09:05:41#u#a#m##p#d#"},
                      MessageCase{"empty_user_and_description",
                                  Morning,
                                  "",
                                  {"a", "m", "c", "p", ""},
                                  "2023-11-07 09:05:41##a#m#c#p##"},
                      MessageCase{"separator_inside_a_text_is_not_escaped",
                                  Morning,
                                  "u",
                                  {"a", "m", "c", "p", "x#y"},
                                  "2023-11-07 09:05:41#u#a#m#c#p#x#y#"},
                      MessageCase{"accented_letters_are_one_byte_each",
                                  Morning,
                                  "joão",
                                  {"Módulo de Registo", "m", "c", "p", "Não foi possível: ç"},
                                  "2023-11-07 09:05:41#jo\xe3o#M\xf3"
                                  "dulo de Registo#m#c#p#N\xe3o foi "
                                  "poss\xedvel: \xe7#"},
                      MessageCase{"spaces_and_line_breaks_kept_as_they_are",
                                  Morning,
                                  " u ",
                                  {" a", "m\r\n", "c", "p", "d "},
                                  "2023-11-07 09:05:41# u # a#m\r\n#c#p#d #"}),
    [](const auto& info) { return std::string(info.param.name); });

// The stored line, here without seconds, goes into the message as given rather than being
// reformatted.
TEST(ReportMessage, StoredDateTimeIsUsedAsItIs)
{
    // Reports from the store carry their own date-time line, without seconds.
    EXPECT_EQ(reportMessage(QStringLiteral("2026-12-09 06:00"), QStringLiteral("u"),
                            {"a", "m", "c", "p", "d"}),
              QStringLiteral("2026-12-09 06:00#u#a#m#c#p#d#"));
}

} // namespace
} // namespace halvorn
