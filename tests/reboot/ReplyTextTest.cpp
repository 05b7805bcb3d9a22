// Masking the password in the router's reply: every place it stands, whole or cut by the
// reply's bound, and places that overlap, never leaving a piece readable.
#include "reboot/ReplyText.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace halvorn {
namespace {

TEST(ReplyText, EveryPlaceThePasswordStandsIsMasked)
{
    const QString m = ReplyText::passwordMask();
    const struct
    {
        const char* name;
        QString password;
        QString reply;
        bool headCut;
        QString masked;
    } rows[] = {
        {"None", "abcab", "Bad login", false, "Bad login"},
        {"Once", "abcab", "abcab Bad", false, m + " Bad"},
        {"SideBySide", "abcab", "abcababcab", false, m + m},
        {"OverlappingItself", "abcab", "abcabcab!", false, m + "!"},
        {"CutAtTheStart", "abcab", "cab Bad", true, m + " Bad"},
        {"CutPieceOverlapsAWholeOne", "abcab", "cabcab Bad", true, m + " Bad"},
        {"CutPieceNotLookedForWithoutACut", "abcab", "cab Bad", false, "cab Bad"},
        {"EmptyPassword", "", "Bad", false, "Bad"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ReplyText::masked(row.reply, row.password, row.headCut), row.masked);
    }
}

} // namespace
} // namespace halvorn
