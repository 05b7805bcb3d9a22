/*
 * Checks how an optional setting value becomes a report server host and port. reportServerEndpoint
 * trims the value and splits off a port. It falls back to the built-in host with port 2003
 * whenever the value is missing, blank or malformed. The parameter table pairs each input with the
 * endpoint expected, and a last test ties the built-in host to the build definition.
 */
#include "service/transmission/ReportServer.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace halvorn {

// Prints an endpoint as its host and port, so a failed comparison reads plainly.
inline void PrintTo(const ReportServerEndpoint& e, std::ostream* os)
{
    *os << e.host.toStdString() << " port " << e.port.toStdString();
}

namespace {

const QString BuiltIn = QStringLiteral("reports.example.invalid");

struct EndpointCase
{
    const char* name;
    // nullopt means no value was given at all. It is kept apart from the empty string to show that
    // both give the default.
    std::optional<QString> value;
    ReportServerEndpoint expected;
};

void PrintTo(const EndpointCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReportServerValueTest : public ::testing::TestWithParam<EndpointCase>
{
};

TEST_P(ReportServerValueTest, Parses)
{
    EXPECT_EQ(reportServerEndpoint(GetParam().value, BuiltIn), GetParam().expected);
}

const ReportServerEndpoint Default{BuiltIn, "2003"};

// A host alone keeps port 2003. A port must be digits from 1 to 65535 with no sign, and leading
// zeros are dropped, so 02100 gives 2100. A trailing line break and NUL are trimmed. An IPv6
// address without brackets is taken whole as the host. Brackets are removed, and may be followed
// only by the end or by a colon and a port.
INSTANTIATE_TEST_SUITE_P(
    Values, ReportServerValueTest,
    ::testing::Values(
        EndpointCase{"missing_value", std::nullopt, Default},
        EndpointCase{"empty", QString(), Default},
        EndpointCase{"blank", QStringLiteral(" \t\r\n"), Default},
        EndpointCase{
            "host_only", QStringLiteral("sink.example.invalid"), {"sink.example.invalid", "2003"}},
        EndpointCase{"host_and_port",
                     QStringLiteral("sink.example.invalid:2100"),
                     {"sink.example.invalid", "2100"}},
        EndpointCase{"ipv4_and_port", QStringLiteral("127.0.0.1:40000"), {"127.0.0.1", "40000"}},
        EndpointCase{"terminating_zero_and_line_break",
                     QStringLiteral("sink:2100\n") + QChar(0),
                     {"sink", "2100"}},
        EndpointCase{"surrounding_spaces", QStringLiteral("  sink  "), {"sink", "2003"}},
        EndpointCase{"leading_zeros_in_port", QStringLiteral("sink:02100"), {"sink", "2100"}},
        EndpointCase{"highest_port", QStringLiteral("sink:65535"), {"sink", "65535"}},
        EndpointCase{"bare_ipv6", QStringLiteral("::1"), {"::1", "2003"}},
        EndpointCase{"bracketed_ipv6", QStringLiteral("[::1]"), {"::1", "2003"}},
        EndpointCase{"bracketed_ipv6_and_port", QStringLiteral("[::1]:2100"), {"::1", "2100"}},
        // Malformed values fall back to the built-in server.
        EndpointCase{"port_zero", QStringLiteral("sink:0"), Default},
        EndpointCase{"port_too_high", QStringLiteral("sink:65536"), Default},
        EndpointCase{"port_not_a_number", QStringLiteral("sink:abc"), Default},
        EndpointCase{"port_signed", QStringLiteral("sink:+2100"), Default},
        EndpointCase{"port_missing", QStringLiteral("sink:"), Default},
        EndpointCase{"host_missing", QStringLiteral(":2100"), Default},
        EndpointCase{"space_inside_host", QStringLiteral("my sink:2100"), Default},
        EndpointCase{"unclosed_bracket", QStringLiteral("[::1:2100"), Default},
        EndpointCase{"junk_after_bracket", QStringLiteral("[::1]2100"), Default},
        EndpointCase{"empty_brackets", QStringLiteral("[]:2100"), Default}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReportServerValue, BuiltInHostComesFromTheBuild)
{
    // The built-in host is the compile-time HALVORN_REPORT_SERVER_HOST definition, and an absent
    // value pairs it with port 2003.
    EXPECT_EQ(builtInReportServerHost(), QStringLiteral(HALVORN_REPORT_SERVER_HOST));
    EXPECT_EQ(reportServerEndpoint(std::nullopt, builtInReportServerHost()).port,
              QStringLiteral("2003"));
}

} // namespace
} // namespace halvorn
