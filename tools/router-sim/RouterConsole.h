#pragma once
#include <QByteArray>
#include <QString>
#include <functional>

namespace halvorn::sim {

// What the simulated router answers to a wrong login.
enum class WrongLogin {
    AccountPrompt,  // "Login incorrect", then the account prompt again
    PasswordPrompt, // "Login incorrect", then the password prompt again
    BadReply,       // the bad-login text, then no further answers on that connection
};

// The console's texts and behaviour. Texts are the bytes on the wire (Windows-1252).
struct RouterConsoleConfig
{
    QByteArray greeting = "\r\nRouter telnet console (simulated)\r\n\r\n";
    QByteArray accountPrompt = "Account:";
    QByteArray passwordPrompt = "Password: ";
    QByteArray commandPrompt = "DrayTek> ";
    QByteArray account = "admin";
    QByteArray password = "secret";
    WrongLogin wrongLogin = WrongLogin::AccountPrompt;
    QByteArray badReply = "Bad login, access denied";
    // Longest line a client may send, in bytes; a longer one ends the session (a console
    // with a fixed input buffer would do no better, and memory stays bounded).
    int maxLineBytes = 1024;
};

// The dialogue of the router's telnet console, without a socket: bytes from the client go
// in, the router's answer comes out. Lines end at CR LF, CR NUL, CR or LF; telnet commands
// from the client (IAC sequences) are dropped, so a real telnet program can be used too.
//
//   account prompt -> name (echoed) -> password prompt -> password (not echoed)
//   -> command prompt -> each command is echoed; "sys reboot" ends the session.
class RouterConsole
{
public:
    enum class Phase {
        Account,   // waiting for the account name
        Password,  // waiting for the password
        Command,   // logged in, at the command prompt
        Rebooting, // "sys reboot" received: the connection is to be closed
        Refused,   // bad-login reply sent: input is ignored
        Closed,    // "exit", or a line too long: the connection is to be closed
    };
    enum class From { Router, Client };
    // One line of the conversation as it should be shown: control bytes made visible,
    // the password never included.
    using TranscriptSink = std::function<void(From, const QString&)>;

    explicit RouterConsole(RouterConsoleConfig config, TranscriptSink sink = {});

    // What the router sends when a client connects: the greeting and the account prompt.
    QByteArray open();
    // Feeds bytes received from the client; returns the router's answer (possibly empty).
    QByteArray receive(const QByteArray& bytes);

    Phase phase() const { return m_phase; }
    bool rebootReceived() const { return m_phase == Phase::Rebooting; }
    int wrongLogins() const { return m_wrongLogins; }

    // How a text from either side is shown: IAC sequences as <IAC WILL 1>, other control
    // bytes as <1B>, the rest decoded from Windows-1252. Lines containing `secret` (when
    // not empty) are replaced by a mask.
    static QString printable(const QByteArray& bytes);
    static QString masked(const QByteArray& line, const QByteArray& secret);

private:
    enum class Telnet { Data, Iac, Option, Sub, SubIac };

    QByteArray handleLine(const QByteArray& line);
    QByteArray send(const QByteArray& bytes);
    void client(const QString& text);

    RouterConsoleConfig m_config;
    TranscriptSink m_sink;
    Phase m_phase = Phase::Account;
    Telnet m_telnet = Telnet::Data;
    QByteArray m_line;
    QByteArray m_givenAccount;
    bool m_afterCr = false; // the previous byte ended a line with CR: skip one LF or NUL
    int m_wrongLogins = 0;
};

} // namespace halvorn::sim
