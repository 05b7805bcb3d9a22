/*
 * Plays a router's telnet login console as a byte-level state machine. receive() is fed client
 * bytes and returns the bytes to send back. Two states run side by side: m_telnet strips telnet
 * commands from the input, and m_phase walks from account to password to command, then to the end
 * states. handleLine() acts on each completed line. open() gives the greeting and the first
 * prompt. Every line both ways also goes to the optional transcript sink, with any line holding
 * the password masked and unprintable bytes shown in hex.
 */
#include "RouterConsole.h"

#include "platform/TextCodec.h"

#include <QByteArrayList>

#include <utility>

namespace halvorn::sim {

namespace {

// Telnet command bytes (RFC 854).
constexpr unsigned char IAC = 255;
constexpr unsigned char DONT = 254;
constexpr unsigned char WILL = 251;
constexpr unsigned char SB = 250;
constexpr unsigned char SE = 240;

// Names for the command bytes that printable() spells out. Any other byte gives nullptr and is
// shown as a plain byte.
const char* telnetCommandName(unsigned char b)
{
    switch (b) {
    case 254:
        return "DONT";
    case 253:
        return "DO";
    case 252:
        return "WONT";
    case 251:
        return "WILL";
    case 250:
        return "SB";
    case 240:
        return "SE";
    default:
        return nullptr;
    }
}

const QString Mask = QStringLiteral("********");

} // namespace

RouterConsole::RouterConsole(RouterConsoleConfig config, TranscriptSink sink)
    : m_config(std::move(config)), m_sink(std::move(sink))
{
}

QByteArray RouterConsole::open()
{
    return send(m_config.greeting + m_config.accountPrompt);
}

QByteArray RouterConsole::receive(const QByteArray& bytes)
{
    QByteArray out;
    // Both state machines keep their state across calls, so a telnet command or a CR LF split over
    // two reads is still handled.
    for (const char c : bytes) {
        if (m_phase == Phase::Closed)
            break;
        const auto b = static_cast<unsigned char>(c);
        // In this switch, continue drops the byte, and break passes it on to line handling as
        // data.
        switch (m_telnet) {
        case Telnet::Data:
            if (b == IAC) {
                m_telnet = Telnet::Iac;
                continue;
            }
            break;
        case Telnet::Iac:
            if (b == IAC) { // IAC IAC is a data byte 255
                m_telnet = Telnet::Data;
                break;
            }
            // WILL through DONT (251–254) take one option byte, which the Option state drops; IAC
            // DO 1, for example, is consumed in full. SB starts a sub-negotiation. Any other byte
            // is a two-byte command and is dropped here.
            m_telnet = b >= WILL && b <= DONT ? Telnet::Option
                       : b == SB              ? Telnet::Sub
                                              : Telnet::Data; // a two-byte command
            continue;
        case Telnet::Option:
            m_telnet = Telnet::Data;
            continue;
        case Telnet::Sub: // sub-negotiation bytes are dropped as they come: nothing grows
            if (b == IAC)
                m_telnet = Telnet::SubIac;
            continue;
        case Telnet::SubIac:
            // Only IAC SE ends the sub-negotiation. IAC followed by any other byte, IAC included,
            // goes back to dropping bytes.
            m_telnet = b == SE ? Telnet::Data : Telnet::Sub;
            continue;
        }

        // CR LF and CR NUL each end one line; the byte after CR is skipped. A bare LF also ends a
        // line.
        if (m_afterCr) {
            m_afterCr = false;
            if (b == '\n' || b == '\0')
                continue;
        }
        if (b == '\r' || b == '\n') {
            m_afterCr = b == '\r';
            // The line is handed over and m_line is emptied in one step.
            out += handleLine(std::exchange(m_line, {}));
            continue;
        }
        // The check comes before appending, so a line may reach maxLineBytes bytes and the next
        // byte closes the console. With a limit of 4, "abcd" is kept and a fifth byte closes it.
        // The output built so far is still returned.
        if (m_line.size() >= m_config.maxLineBytes) {
            if (m_sink)
                m_sink(From::Client, QStringLiteral("(a line longer than %1 bytes: closing)")
                                         .arg(m_config.maxLineBytes));
            m_line.clear();
            m_phase = Phase::Closed;
            break;
        }
        m_line += c;
    }
    return out;
}

QByteArray RouterConsole::handleLine(const QByteArray& line)
{
    switch (m_phase) {
    case Phase::Account:
        // The account echo is masked in the transcript too, in case the password was typed at the
        // account prompt.
        client(masked(line, m_config.password));
        // An empty account only repeats the prompt; the phase stays the same.
        if (line.isEmpty())
            return send("\r\n" + m_config.accountPrompt);
        m_givenAccount = line;
        m_phase = Phase::Password;
        return send(line + "\r\n" + m_config.passwordPrompt); // echo, then the next prompt
    case Phase::Password: {
        // Not echoed, and never shown: a near miss would give the real password away.
        const bool right = m_givenAccount == m_config.account && line == m_config.password;
        if (right) {
            client(Mask + QStringLiteral(" (login accepted)"));
            m_phase = Phase::Command;
            return send("\r\n" + m_config.commandPrompt);
        }
        ++m_wrongLogins;
        client(Mask + QStringLiteral(" (wrong account or password)"));
        // AccountPrompt starts the login over. PasswordPrompt stays in the password phase with the
        // same account. BadReply moves to Refused, where later lines are only logged.
        switch (m_config.wrongLogin) {
        case WrongLogin::AccountPrompt:
            m_phase = Phase::Account;
            return send("\r\nLogin incorrect\r\n" + m_config.accountPrompt);
        case WrongLogin::PasswordPrompt:
            return send("\r\nLogin incorrect\r\n" + m_config.passwordPrompt);
        case WrongLogin::BadReply:
            m_phase = Phase::Refused;
            return send("\r\n" + m_config.badReply + "\r\n");
        }
        return {};
    }
    case Phase::Command: {
        client(masked(line, m_config.password));
        // simplified() trims and collapses whitespace, so "  sys   reboot " matches, while the
        // echo repeats the line as typed.
        const QByteArray command = line.simplified();
        if (command.isEmpty())
            return send("\r\n" + m_config.commandPrompt);
        if (command == "sys reboot") {
            m_phase = Phase::Rebooting;
            return send(line + "\r\n"); // the echo only: the router is going down
        }
        if (command == "exit" || command == "quit") {
            m_phase = Phase::Closed;
            return send(line + "\r\n");
        }
        return send(line + "\r\n% Unknown command\r\n" + m_config.commandPrompt);
    }
    case Phase::Rebooting:
    case Phase::Refused:
        client(masked(line, m_config.password) + QStringLiteral(" (ignored)"));
        return {};
    case Phase::Closed:
        return {};
    }
    return {};
}

QByteArray RouterConsole::send(const QByteArray& bytes)
{
    if (m_sink) {
        // The split serves only the transcript; the bytes are returned unchanged. Empty lines are
        // skipped, so "\r\nLogin incorrect\r\n" plus a prompt logs two lines.
        for (QByteArray line : bytes.split('\n')) {
            if (line.endsWith('\r'))
                line.chop(1);
            if (!line.isEmpty())
                m_sink(From::Router, masked(line, m_config.password));
        }
    }
    return bytes;
}

void RouterConsole::client(const QString& text)
{
    if (m_sink)
        m_sink(From::Client, text);
}

QString RouterConsole::masked(const QByteArray& line, const QByteArray& secret)
{
    // The whole line becomes the mask when it contains a non-empty password anywhere.
    if (!secret.isEmpty() && line.contains(secret))
        return Mask;
    return printable(line);
}

QString RouterConsole::printable(const QByteArray& bytes)
{
    QString out;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // An IAC followed by a known command is shown by name. The option byte is added in decimal
        // only for WILL through DONT and only if present; bytes FF FB 01, for example, become
        // "<IAC WILL 1>".
        if (b == IAC && i + 1 < bytes.size()) {
            const auto command = static_cast<unsigned char>(bytes[i + 1]);
            if (const char* name = telnetCommandName(command)) {
                const bool hasOption = command >= WILL && command <= DONT && i + 2 < bytes.size();
                out += QStringLiteral("<IAC %1").arg(QLatin1String(name));
                if (hasOption)
                    out += QStringLiteral(" %1").arg(static_cast<unsigned char>(bytes[i + 2]));
                out += QLatin1Char('>');
                i += hasOption ? 2 : 1;
                continue;
            }
        }
        // Each byte is decoded on its own as Windows-1252. An unprintable or undefined byte, or a
        // lone IAC, becomes two upper-case hex digits, so 0x0D shows as "<0D>".
        const QString decoded = fromAnsi(QByteArray(1, bytes[i]));
        if (b != IAC && decoded.size() == 1 && decoded[0].isPrint())
            out += decoded;
        else
            out += QStringLiteral("<%1>").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

} // namespace halvorn::sim
