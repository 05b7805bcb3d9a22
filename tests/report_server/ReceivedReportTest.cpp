#include "report_server/ReceivedReport.h"

#include <gmock/gmock.h>

namespace halvorn {
namespace {

struct ReadCase
{
    const char* name;
    QByteArray raw;
    QStringList fields; // sentAt, user, application, module, class, procedure, description
};

class ReadReport : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(ReadReport, TakesTheFieldsOutOfTheBytes)
{
    const ReadCase& c = GetParam();
    const ReceivedReport r = readReport(c.raw, "127.0.0.1:5000", QDateTime(), true);
    EXPECT_EQ(r.raw, c.raw);
    EXPECT_EQ((QStringList{r.sentAt, r.user, r.application, r.module, r.className, r.procedure,
                           r.description}),
              c.fields);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadReport,
    ::testing::Values(
        ReadCase{
            "whole",
            "2026-12-10 08:00:01#ana#Vorlan#modMain#frmSend#Ligar#Sem rede#",
            {"2026-12-10 08:00:01", "ana", "Vorlan", "modMain", "frmSend", "Ligar", "Sem rede"}},
        ReadCase{"hash_in_description",
                 "2026-12-10 08:00#ana#A#M#C#P#erro #5 em #3#",
                 {"2026-12-10 08:00", "ana", "A", "M", "C", "P", "erro #5 em #3"}},
        ReadCase{"empty_description",
                 "2026-12-10 08:00#ana#A#M#C#P##",
                 {"2026-12-10 08:00", "ana", "A", "M", "C", "P", ""}},
        ReadCase{"cut_in_head",
                 "2026-12-10 08:00#ana#Vor",
                 {"2026-12-10 08:00", "ana", "Vor", "", "", "", ""}},
        ReadCase{"cut_in_description",
                 "2026-12-10 08:00#ana#A#M#C#P#Sem re",
                 {"2026-12-10 08:00", "ana", "A", "M", "C", "P", "Sem re"}},
        // ç is the one byte E7; 81 is one of the bytes the code page leaves undefined.
        ReadCase{"windows_1252",
                 "2026-12-10 08:00#jo\xe3o#A#M#C#P#Liga\xe7\xe3o \x81#",
                 {"2026-12-10 08:00", QString::fromUtf8("jo\u00e3o"), "A", "M", "C", "P",
                  QString::fromUtf8("Liga\u00e7\u00e3o ") + QChar(0x81)}},
        ReadCase{"empty", "", {"", "", "", "", "", "", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace halvorn
