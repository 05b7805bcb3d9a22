// When the system log's lines are copied to standard error.
#include "platform/SystemLog.h"

#include <gtest/gtest.h>

namespace halvorn {
namespace {

TEST(SystemLog, CopyToStderrFollowsTheVariableThenTheTerminal)
{
    const struct
    {
        const char* variable; // HALVORN_LOG_STDERR; nullptr: unset
        bool terminal;        // standard error is a terminal
        bool copied;
    } cases[] = {
        {"1", false, true},  {"1", true, true},     {"0", true, false},
        {"0", false, false}, {nullptr, true, true}, {nullptr, false, false},
        {"", true, true},    {"", false, false},    {"yes", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(copyLogToStderr(c.variable, c.terminal), c.copied)
            << (c.variable ? c.variable : "unset") << " terminal " << c.terminal;
}

} // namespace
} // namespace halvorn
