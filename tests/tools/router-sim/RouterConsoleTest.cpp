/*
 * Drives RouterConsole directly, with no socket: each dialogue case builds a console from a
 * config, checks that open() returns the greeting plus the account prompt, feeds byte pieces
 * through receive() and compares every whole reply, then checks the final phase and the count of
 * wrong logins. The cases run as one parameterised suite named after each case. Two further tests
 * check the transcript callback, which must mask the password, and the static printable()
 * rendering of raw bytes.
 */
#include "RouterConsole.h"
#include "support/QtPrinters.h"

#include <QStringList>
#include <gmock/gmock.h>
#include <vector>

using halvorn::sim::RouterConsole;
using halvorn::sim::RouterConsoleConfig;
using halvorn::sim::WrongLogin;
using Phase = RouterConsole::Phase;

namespace {

struct Exchange
{
    QByteArray client;   // bytes the client sends in one piece
    QByteArray expected; // the router's whole answer to them
};

// `configure` may be empty; when set it changes the config before the console is built, and
// `wrongLogins` defaults to 0 for cases that expect none.
struct DialogueCase
{
    const char* name;
    std::function<void(RouterConsoleConfig&)> configure;
    std::vector<Exchange> exchanges;
    Phase finalPhase;
    int wrongLogins = 0;
};

const QByteArray Greeting = "Hi\r\n";

// Lets gtest print a failing parameter as its case name.
std::ostream& operator<<(std::ostream& os, const DialogueCase& c)
{
    return os << c.name;
}

class Dialogue : public ::testing::TestWithParam<DialogueCase>
{
};

TEST_P(Dialogue, AnswersEachPieceOfInput)
{
    const DialogueCase& c = GetParam();
    RouterConsoleConfig config;
    config.greeting = Greeting;
    if (c.configure)
        c.configure(config);
    RouterConsole console(config);
    EXPECT_EQ(console.open(), Greeting + config.accountPrompt);
    for (std::size_t i = 0; i < c.exchanges.size(); ++i)
        EXPECT_EQ(console.receive(c.exchanges[i].client), c.exchanges[i].expected)
            << "exchange " << i << ": " << c.exchanges[i].client.toStdString();
    EXPECT_EQ(console.phase(), c.finalPhase);
    EXPECT_EQ(console.wrongLogins(), c.wrongLogins);
}

// With the default config the cases show the account "admin" and password "secret": the account
// line is echoed, the password is not (its reply starts with "\r\n"), and "sys reboot" is echoed
// with no prompt after it.
const std::vector<DialogueCase> dialogueCases = {
    {"LoginAndReboot",
     {},
     {{"admin\r\n", "admin\r\nPassword: "},
      {"secret\r\n", "\r\nDrayTek> "},
      {"sys reboot\r\n", "sys reboot\r\n"}},
     Phase::Rebooting},
    {"AllLinesInOnePiece",
     {},
     {{"admin\r\nsecret\r\nsys reboot\r\n", "admin\r\nPassword: \r\nDrayTek> sys reboot\r\n"}},
     Phase::Rebooting},
    {"WrongPasswordAsksForTheAccountAgain",
     {},
     {{"admin\r\n", "admin\r\nPassword: "},
      {"Secret\r\n", "\r\nLogin incorrect\r\nAccount:"},
      {"admin\r\n", "admin\r\nPassword: "},
      {"secret\r\n", "\r\nDrayTek> "}},
     Phase::Command,
     1},
    {"WrongPasswordAsksForThePasswordAgain",
     [](RouterConsoleConfig& c) { c.wrongLogin = WrongLogin::PasswordPrompt; },
     {{"admin\r\n", "admin\r\nPassword: "},
      {"nope\r\n", "\r\nLogin incorrect\r\nPassword: "},
      {"nope\r\n", "\r\nLogin incorrect\r\nPassword: "},
      {"secret\r\n", "\r\nDrayTek> "}},
     Phase::Command,
     2},
    {"WrongAccountWithTheRightPassword",
     {},
     {{"root\r\n", "root\r\nPassword: "}, {"secret\r\n", "\r\nLogin incorrect\r\nAccount:"}},
     Phase::Account,
     1},
    {"BadReplyThenSilence",
     [](RouterConsoleConfig& c) { c.wrongLogin = WrongLogin::BadReply; },
     {{"admin\r\n", "admin\r\nPassword: "},
      {"nope\r\n", "\r\nBad login, access denied\r\n"},
      {"admin\r\nsecret\r\nsys reboot\r\n", ""}},
     Phase::Refused,
     1},
    // A CR LF cut between two packets must not leave an empty line behind: that would be
    // taken as an empty password.
    {"LineEndsCrLfSplitCrNulLfAlone",
     {},
     {{"admin\r", "admin\r\nPassword: "},
      {"\n", ""},
      {"secret\r\0", QByteArray("\r\nDrayTek> ")},
      {"sys reboot\n", "sys reboot\r\n"}},
     Phase::Rebooting},
    {"EmptyLinesRepeatThePrompt",
     {},
     {{"\r\n", "\r\nAccount:"},
      {"admin\r\nsecret\r\n", "admin\r\nPassword: \r\nDrayTek> "},
      {"\r\n", "\r\nDrayTek> "}},
     Phase::Command},
    {"TelnetCommandsFromTheClientAreDropped",
     [](RouterConsoleConfig& c) { c.password = QByteArray("p\xFFw"); },
     {// IAC WILL TTYPE, IAC NOP inside the name, a sub-negotiation split over two pieces
      {"\xFF\xFB\x18"
       "ad\xFF\xF1min\r\n",
       "admin\r\nPassword: "},
      {"\xFF\xFA\x18\x00VT1", ""},
      {"00\xFF\xF0", ""},
      // IAC IAC is the data byte 255
      {"p\xFF\xFFw\r\n", "\r\nDrayTek> "}},
     Phase::Command},
    {"CommandsAreEchoed",
     {},
     {{"admin\r\nsecret\r\n", "admin\r\nPassword: \r\nDrayTek> "},
      {"sys version\r\n", "sys version\r\n% Unknown command\r\nDrayTek> "},
      {"  sys   reboot \r\n", "  sys   reboot \r\n"}},
     Phase::Rebooting},
    {"CommandsAreCaseSensitive",
     {},
     {{"admin\r\nsecret\r\n", "admin\r\nPassword: \r\nDrayTek> "},
      {"SYS REBOOT\r\n", "SYS REBOOT\r\n% Unknown command\r\nDrayTek> "}},
     Phase::Command},
    {"ExitClosesWithoutReboot",
     {},
     {{"admin\r\nsecret\r\n", "admin\r\nPassword: \r\nDrayTek> "}, {"exit\r\n", "exit\r\n"}},
     Phase::Closed},
    {"OverlongLineCloses",
     [](RouterConsoleConfig& c) { c.maxLineBytes = 8; },
     {{"12345678", ""}, {"9", ""}, {"\r\nadmin\r\n", ""}},
     Phase::Closed},
    {"PromptsAreConfigurable",
     [](RouterConsoleConfig& c) {
         c.accountPrompt = "Username: ";
         c.commandPrompt = "Vigor> ";
         c.passwordPrompt = "Pass? ";
     },
     {{"admin\r\n", "admin\r\nPass? "}, {"secret\r\n", "\r\nVigor> "}},
     Phase::Command},
};

// Case names become test names, so each must be unique and usable as a gtest name.
INSTANTIATE_TEST_SUITE_P(RouterConsole, Dialogue, ::testing::ValuesIn(dialogueCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct Transcribed
{
    RouterConsole::From from;
    QString text;
};

// The transcript is what a user sees: it must never carry the password, in any phase or
// direction, right or wrong.
TEST(RouterConsoleTranscript, NeverShowsThePassword)
{
    // The second password equals the account name, so the account line must also be masked when it
    // matches the password.
    for (const QByteArray& password : {QByteArray("secret"), QByteArray("admin")}) {
        RouterConsoleConfig config;
        config.password = password;
        config.wrongLogin = WrongLogin::PasswordPrompt;
        std::vector<Transcribed> lines;
        // The callback receives every transcript line with its direction; the test collects them
        // in order.
        RouterConsole console(config, [&lines](RouterConsole::From from, const QString& text) {
            lines.push_back({from, text});
        });
        console.open();
        // In one piece: the account, a wrong password (the password plus "x"), the right password
        // at the repeated prompt, the password again typed as a command, then the reboot.
        console.receive("admin\r\n" + password + "x\r\n" + password + "\r\n" + password +
                        "\r\nsys reboot\r\n");
        ASSERT_TRUE(console.rebootReceived()) << password.toStdString();

        QStringList clientLines;
        for (const auto& l : lines) {
            EXPECT_FALSE(l.text.contains(QString::fromLatin1(password)))
                << password.toStdString() << ": " << l.text.toStdString();
            if (l.from == RouterConsole::From::Client)
                clientLines << l.text;
        }
        // When the password is "admin", the account line itself carries it and appears as eight
        // asterisks.
        const QString name =
            password == "admin" ? QStringLiteral("********") : QStringLiteral("admin");
        EXPECT_THAT(clientLines,
                    ::testing::ElementsAre(name, "******** (wrong account or password)",
                                           "******** (login accepted)", "********", "sys reboot"))
            << password.toStdString();
    }
}

TEST(RouterConsoleTranscript, ShowsControlBytesAndTelnetCommands)
{
    const struct
    {
        const char* name;
        QByteArray bytes;
        QString shown;
    } cases[] = {
        {"plain", "DrayTek> ", QStringLiteral("DrayTek> ")},
        {"negotiation", QByteArray("\xFF\xFB\x01\xFF\xFD\x1F", 6),
         QStringLiteral("<IAC WILL 1><IAC DO 31>")},
        {"sub-negotiation", QByteArray("\xFF\xFA\x18\x01\xFF\xF0", 6),
         QStringLiteral("<IAC SB><18><01><IAC SE>")},
        {"lone IAC at the end", QByteArray("a\xFF", 2), QStringLiteral("a<FF>")},
        {"control bytes", QByteArray("a\x00\x1B\x7F", 4), QStringLiteral("a<00><1B><7F>")},
        {"Windows-1252", QByteArray("Senha \xE9 \x80", 9), QStringLiteral("Senha é €")},
        {"undefined in the code page", QByteArray("\x81", 1), QStringLiteral("<81>")},
    };
    // Telnet commands are named, negotiated options shown in decimal, sub-negotiation bytes,
    // control bytes and bytes with no Windows-1252 character shown in hex, and other bytes decoded
    // as Windows-1252.
    for (const auto& c : cases)
        EXPECT_EQ(RouterConsole::printable(c.bytes), c.shown) << c.name;
}

} // namespace
