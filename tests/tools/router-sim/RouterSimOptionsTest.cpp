/*
 * Tests the router simulator's command-line parsing through a small parse helper that passes a
 * synthetic environment, so no test reads the real process environment. Table-driven cases check
 * that accepted options land in the right fields of RouterSimOptions. Other cases check that
 * refused options give no options, set the error flag and produce a message naming the offending
 * argument. Further tests pin the defaults, the password sources (file before environment before
 * command line), that --help is no error, and that unescapeText turns text into single
 * Windows-1252 bytes and refuses malformed escapes.
 */
#include "RouterSimOptions.h"
#include "support/QtPrinters.h"

#include <QTemporaryDir>
#include <gmock/gmock.h>

using halvorn::sim::parseRouterSimOptions;
using halvorn::sim::RouterSimOptions;
using halvorn::sim::unescapeText;
using halvorn::sim::WrongLogin;

namespace {

// Builds an environment from "NAME=value" strings. The value is everything after the first '=', so
// a value may itself hold '=' and "ROUTER_SIM_PASSWORD=" gives the variable an empty value rather
// than leaving it out.
QProcessEnvironment environment(const QStringList& pairs = {})
{
    // A default-constructed QProcessEnvironment starts empty, not as a copy of the system
    // environment.
    QProcessEnvironment env;
    for (const QString& p : pairs)
        env.insert(p.section(QLatin1Char('='), 0, 0), p.section(QLatin1Char('='), 1));
    return env;
}

halvorn::sim::ParsedOptions parse(QStringList args, const QProcessEnvironment& env = {})
{
    // Puts a program name at index 0, as in a real argv, so the listed arguments start at index 1.
    args.prepend(QStringLiteral("router-sim"));
    return parseRouterSimOptions(args, env);
}

TEST(RouterSimOptions, DefaultsSuitTheClientAsItIsDeployed)
{
    const auto parsed = parse({});
    ASSERT_TRUE(parsed.options) << parsed.message.toStdString();
    const RouterSimOptions& o = *parsed.options;
    EXPECT_EQ(o.listen, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(o.port, 23);
    EXPECT_EQ(o.console.accountPrompt, "Account:");
    EXPECT_EQ(o.console.passwordPrompt, "Password: ");
    EXPECT_EQ(o.console.commandPrompt, "DrayTek> ");
    EXPECT_EQ(o.console.account, "admin");
    EXPECT_EQ(o.console.wrongLogin, WrongLogin::AccountPrompt);
    EXPECT_FALSE(o.iac);
    EXPECT_FALSE(o.once);
    // The client waits 5 s of silence before each of its three answers: no default limit
    // may cut a normal dialogue short.
    EXPECT_EQ(o.timeoutMs, 0);
    EXPECT_EQ(o.closeDelayMs, 0);
}

// Each case gives arguments, environment pairs and a check on the parsed options. A failed parse
// stops the test with the case name and the parser's message.
TEST(RouterSimOptions, AcceptsWhatTheCommandLineSays)
{
    const struct
    {
        const char* name;
        QStringList args;
        QStringList env;
        std::function<void(const RouterSimOptions&)> check;
    } cases[] = {
        {"any free port on IPv6 loopback",
         {"--listen", "::1", "--port", "0"},
         {},
         [](const RouterSimOptions& o) {
             EXPECT_EQ(o.listen, QHostAddress(QHostAddress::LocalHostIPv6));
             EXPECT_EQ(o.port, 0);
         }},
        {"prompts",
         {"--account-prompt", "Username:", "--command-prompt", "> "},
         {},
         [](const RouterSimOptions& o) {
             EXPECT_EQ(o.console.accountPrompt, "Username:");
             EXPECT_EQ(o.console.commandPrompt, "> ");
         }},
        {"escapes and Windows-1252",
         {"--greeting", "Ol\u00e1\\r\\n\\x01\\\\", "--command-prompt", "Vigor>\\t"},
         {},
         [](const RouterSimOptions& o) {
             EXPECT_EQ(o.console.greeting, QByteArray("Ol\xE1\r\n\x01\\"));
             EXPECT_EQ(o.console.commandPrompt, "Vigor>\t");
         }},
        {"password on the command line",
         {"--password", "pw1"},
         {},
         [](const RouterSimOptions& o) { EXPECT_EQ(o.console.password, "pw1"); }},
        {"environment before command line",
         {"--password", "pw1"},
         {"ROUTER_SIM_PASSWORD=S\u00e9nha"},
         [](const RouterSimOptions& o) { EXPECT_EQ(o.console.password, "S\xE9nha"); }},
        {"bad reply wins over reprompt",
         {"--reprompt", "password", "--bad-reply", "--bad-text", "Bad!"},
         {},
         [](const RouterSimOptions& o) {
             EXPECT_EQ(o.console.wrongLogin, WrongLogin::BadReply);
             EXPECT_EQ(o.console.badReply, "Bad!");
         }},
        {"reprompt password",
         {"--reprompt", "password"},
         {},
         [](const RouterSimOptions& o) {
             EXPECT_EQ(o.console.wrongLogin, WrongLogin::PasswordPrompt);
         }},
        {"split negotiation implies negotiation",
         {"--iac-split", "--once", "--close-delay-ms", "250", "--timeout-ms", "90000"},
         {},
         [](const RouterSimOptions& o) {
             // --iac-split alone also turns on iac.
             EXPECT_TRUE(o.iac);
             EXPECT_TRUE(o.iacSplit);
             EXPECT_TRUE(o.once);
             EXPECT_EQ(o.closeDelayMs, 250);
             EXPECT_EQ(o.timeoutMs, 90000);
         }},
    };
    for (const auto& c : cases) {
        const auto parsed = parse(c.args, environment(c.env));
        ASSERT_TRUE(parsed.options) << c.name << ": " << parsed.message.toStdString();
        c.check(*parsed.options);
    }
}

TEST(RouterSimOptions, PasswordFileComesFirst)
{
    // The password file holds two lines ending in CR LF and LF. Only the first line becomes the
    // password, without its line end, and it beats both the environment and --password.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile f(dir.filePath(QStringLiteral("pw")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("from-file\r\nsecond line\n");
    f.close();
    const auto parsed = parse({"--password-file", f.fileName(), "--password", "cli"},
                              environment({"ROUTER_SIM_PASSWORD=env"}));
    ASSERT_TRUE(parsed.options) << parsed.message.toStdString();
    EXPECT_EQ(parsed.options->console.password, "from-file");
}

// Each case must give no options, set isError and produce a message containing the listed text,
// mostly the name of the refused option. --listen takes only a literal IP address, so "localhost"
// is refused.
TEST(RouterSimOptions, RefusesWhatItCannotUse)
{
    const struct
    {
        const char* name;
        QStringList args;
        QStringList env;
        const char* message;
    } cases[] = {
        {"port too large", {"--port", "65536"}, {}, "--port"},
        {"port not a number", {"--port", "telnet"}, {}, "--port"},
        {"host name as listen address", {"--listen", "localhost"}, {}, "--listen"},
        {"negative time-out", {"--timeout-ms", "-1"}, {}, "--timeout-ms"},
        {"close delay not a number", {"--close-delay-ms", "soon"}, {}, "--close-delay-ms"},
        {"unknown reprompt", {"--reprompt", "both"}, {}, "--reprompt"},
        {"malformed hex escape", {"--greeting", "\\xZZ"}, {}, "--greeting"},
        {"trailing backslash", {"--command-prompt", "> \\"}, {}, "--command-prompt"},
        {"unknown option", {"--telnet"}, {}, "telnet"},
        {"positional argument", {"23"}, {}, "unexpected argument"},
        {"empty password", {}, {"ROUTER_SIM_PASSWORD="}, "password is empty"},
        {"missing password file", {"--password-file", "/nonexistent/pw"}, {}, "--password-file"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse(c.args, environment(c.env));
        EXPECT_FALSE(parsed.options) << c.name;
        EXPECT_TRUE(parsed.isError) << c.name;
        EXPECT_THAT(parsed.message.toStdString(), ::testing::HasSubstr(c.message)) << c.name;
    }
}

// Help is told apart from a failure by isError being false. The message is the help text, checked
// here to mention --iac-split.
TEST(RouterSimOptions, HelpIsNoError)
{
    const auto parsed = parse({"--help"});
    EXPECT_FALSE(parsed.options);
    EXPECT_FALSE(parsed.isError);
    EXPECT_THAT(parsed.message.toStdString(), ::testing::HasSubstr("--iac-split"));
}

TEST(RouterSimOptions, UnescapeKeepsRawBytes)
{
    // "\\xff" and "\\x00" become raw bytes 0xFF and 0x00. The expected array is built with an
    // explicit length of 3 because the literal holds a NUL.
    EXPECT_EQ(unescapeText(QStringLiteral("\\xff\\x00a")), QByteArray("\xFF\x00"
                                                                      "a",
                                                                      3));
    // A character outside Latin-1 is still one byte: U+20AC maps to 0x80 in Windows-1252.
    EXPECT_EQ(unescapeText(QStringLiteral("\u20ac")), QByteArray("\x80"));
    // An unknown escape letter and a hex escape with only one digit both give nullopt, not a
    // partial result.
    EXPECT_EQ(unescapeText(QStringLiteral("\\q")), std::nullopt);
    EXPECT_EQ(unescapeText(QStringLiteral("\\x4")), std::nullopt);
}

} // namespace
