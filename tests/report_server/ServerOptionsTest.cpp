/*
 * Tests how the report server turns its command line and environment into options. The parse
 * helper puts the program name in front of the test's arguments and, unless told otherwise, gives
 * an environment holding only HOME. That makes the default database path predictable. The tests
 * cover the defaults, how the database folder follows environment variables, and a table of
 * endpoint texts accepted or refused. They also cover refused command lines, matched by a fragment
 * of the error text, reading the token from a file, and the help and version outcomes.
 */
#include "report_server/ServerOptions.h"

#include <QTemporaryDir>
#include <gmock/gmock.h>

#include <sys/stat.h>

namespace halvorn {
namespace {

// Builds an environment holding only the given pairs, so no test depends on the variables of the
// real process running it.
QProcessEnvironment environment(std::initializer_list<std::pair<QString, QString>> values)
{
    QProcessEnvironment e;
    for (const auto& [k, v] : values)
        e.insert(k, v);
    return e;
}

// Puts the program name first, as on a real command line, so each test lists only its options; the
// default environment's lone HOME decides the default database path.
ParsedOptions parse(QStringList arguments,
                    const QProcessEnvironment& env = environment({{"HOME", "/home/ana"}}))
{
    arguments.prepend(QStringLiteral("report-server"));
    return parseServerOptions(arguments, env);
}

TEST(ServerOptions, Defaults)
{
    const ParsedOptions p = parse({});
    ASSERT_EQ(p.outcome, ParsedOptions::Outcome::Run) << p.text.toStdString();
    // Only the HTTP page defaults to loopback; the listen endpoint is on all IPv4 interfaces.
    EXPECT_EQ(endpointText(p.options.listenAddress, p.options.listenPort), "0.0.0.0:2003");
    EXPECT_EQ(endpointText(p.options.httpAddress, p.options.httpPort), "127.0.0.1:8080");
    EXPECT_EQ(p.options.database,
              "sqlite:///home/ana/.local/share/halvorn-report-server/reports.db");
    EXPECT_TRUE(p.options.token.isEmpty());
}

TEST(ServerOptions, TheDefaultDatabaseFollowsTheServiceManagersStateFolder)
{
    // With STATE_DIRECTORY set, reports.db goes straight into it, with no program folder appended;
    // with XDG_DATA_HOME set it wins over HOME, e.g. /data gives
    // /data/halvorn-report-server/reports.db.
    EXPECT_EQ(parse({}, environment({{"STATE_DIRECTORY", "/var/lib/halvorn-report-server"}}))
                  .options.database,
              "sqlite:///var/lib/halvorn-report-server/reports.db");
    EXPECT_EQ(parse({}, environment({{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/ana"}}))
                  .options.database,
              "sqlite:///data/halvorn-report-server/reports.db");
}

// One endpoint row: name becomes the test name, text is the input, and parsed is the expected text
// after a round trip through endpointText.
struct EndpointCase
{
    const char* name;
    const char* text;
    const char* parsed; // nullptr: refused
};

class Endpoint : public ::testing::TestWithParam<EndpointCase>
{
};

TEST_P(Endpoint, IsAnAddressAndAPort)
{
    QHostAddress address;
    quint16 port = 0;
    const bool ok = parseEndpoint(QString::fromLatin1(GetParam().text), address, port);
    if (!GetParam().parsed) {
        EXPECT_FALSE(ok);
        return;
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(endpointText(address, port), QString::fromLatin1(GetParam().parsed));
}

// IPv6 needs brackets, a port is required and must fit 16 bits (65536 is refused, 0 accepted), and
// localhost is the only host name accepted here.
INSTANTIATE_TEST_SUITE_P(
    Cases, Endpoint,
    ::testing::Values(EndpointCase{"ipv4", "0.0.0.0:2003", "0.0.0.0:2003"},
                      EndpointCase{"any_port", "127.0.0.1:0", "127.0.0.1:0"},
                      EndpointCase{"ipv6", "[::1]:8080", "[::1]:8080"},
                      EndpointCase{"localhost", "localhost:8080", "127.0.0.1:8080"},
                      EndpointCase{"ipv6_without_brackets", "::1:8080", nullptr},
                      EndpointCase{"no_port", "127.0.0.1", nullptr},
                      EndpointCase{"port_too_big", "127.0.0.1:65536", nullptr},
                      EndpointCase{"host_name", "reports.example:2003", nullptr},
                      EndpointCase{"empty_host", ":2003", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// One refused command line: the outcome must be Error and the text must contain says.
struct RefusedCase
{
    const char* name;
    QStringList arguments;
    const char* says;
};

class Refused : public ::testing::TestWithParam<RefusedCase>
{
};

TEST_P(Refused, WithAClearError)
{
    const ParsedOptions p = parse(GetParam().arguments);
    EXPECT_EQ(p.outcome, ParsedOptions::Outcome::Error);
    EXPECT_THAT(p.text.toStdString(), ::testing::HasSubstr(GetParam().says));
}

// An HTTP page on all interfaces without a token is refused; the test below accepts [::] once a
// token file is given.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(
        RefusedCase{"page_open_to_the_network", {"--http", "0.0.0.0:8080"}, "open to anyone"},
        RefusedCase{"bad_listen", {"--listen", "2003"}, "--listen takes ADDR:PORT"},
        RefusedCase{"both_tokens", {"--token", "a", "--token-file", "/x"}, "not both"},
        RefusedCase{"empty_token", {"--token", " "}, "--token is empty"},
        RefusedCase{"missing_token_file",
                    {"--token-file", "/nonexistent/key"},
                    "cannot read the token file"},
        RefusedCase{"zero_connections", {"--max-connections", "0"}, "above 0"},
        RefusedCase{"unknown_option", {"--port", "1"}, "Unknown option"},
        RefusedCase{"stray_argument", {"extra"}, "unexpected argument"}),
    [](const auto& info) { return std::string(info.param.name); });

// The key is written with a trailing newline and read back without it, so the token is the file's
// text with the line end trimmed.
TEST(ServerOptions, APageOnTheNetworkWithAKeyFromAFile)
{
    QTemporaryDir dir;
    const QString key = dir.filePath("key");
    QFile file(key);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("s3gredo\n");
    file.close();
    const ParsedOptions p = parse({"--http", "[::]:8080", "--token-file", key});
    ASSERT_EQ(p.outcome, ParsedOptions::Outcome::Run) << p.text.toStdString();
    EXPECT_EQ(p.options.token, "s3gredo");
}

// If the parser opened the FIFO for reading, the test would block with no writer, so an Error
// naming a regular file is expected instead.
TEST(ServerOptions, ATokenFileThatIsAFifoIsRefusedNotWaitedOn)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("key");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const ParsedOptions p = parse({"--token-file", fifo});
    EXPECT_EQ(p.outcome, ParsedOptions::Outcome::Error);
    EXPECT_THAT(p.text.toStdString(), ::testing::HasSubstr("regular file"));
}

// The help text must mention every token and address option; the version text starts with the
// program name and a space.
TEST(ServerOptions, HelpAndVersion)
{
    const ParsedOptions help = parse({"--help"});
    EXPECT_EQ(help.outcome, ParsedOptions::Outcome::Help);
    for (const char* option : {"--listen", "--http", "--database", "--token", "--token-file"})
        EXPECT_THAT(help.text.toStdString(), ::testing::HasSubstr(option));
    const ParsedOptions version = parse({"--version"});
    EXPECT_EQ(version.outcome, ParsedOptions::Outcome::Version);
    EXPECT_THAT(version.text.toStdString(), ::testing::StartsWith("report-server "));
}

} // namespace
} // namespace halvorn
