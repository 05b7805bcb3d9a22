/*
 * Enciphers and deciphers text one Windows-1252 code at a time against a machine key. The key's
 * codes are taken in turn, starting from slot 1: enciphering adds the key code and deciphering
 * subtracts it. EncriptSerial and DencriptSerial fetch the key through GetSerialNumber, which
 * stores the decimal serial from ObterInfoDrive in m_machineKey, but only when m_machineKey is
 * still empty. Every procedure catches Failure, reports it under its own name and returns empty
 * text. firstUnstorableCharacter walks the same key cycle without writing anything, to find the
 * first character that would not come back unchanged.
 */
#include "modEncriptSerial.h"

#include "MachineSerial.h"
#include "platform/Failure.h"
#include "platform/TextCodec.h"
#include "report_client/ReportClient.h"

#include <array>

namespace halvorn {
namespace {

// Sums that enciphering writes as another code, and the code written for each.
struct Substitution
{
    int sum;
    int code;
};
// Deciphering maps each code in 248..255 back to its sum before subtracting, so a code in that
// range must only ever come from this table.
constexpr std::array<Substitution, 8> Substitutions{{
    {127, 254},
    {129, 255},
    {35, 253},
    {141, 252},
    {143, 251},
    {144, 250},
    {36, 249},
    {157, 248},
}};

// The key-code table holds 30 slots; a longer key does not fit.
constexpr qsizetype KeySlots = 30;

Failure invalidCall()
{
    return Failure(ErrorNumber::InvalidProcedureCall,
                   QStringLiteral("Invalid procedure call or argument"));
}

Failure subscriptOutOfRange()
{
    return Failure(ErrorNumber::SubscriptOutOfRange, QStringLiteral("Subscript out of range"));
}

// The key's character codes, slot 1 first.
QByteArray keyCodes(const QString& machineKey)
{
    const QByteArray codes = toAnsi(machineKey);
    if (codes.size() > KeySlots)
        throw subscriptOutOfRange();
    return codes;
}

// Next key slot (1-based) in the cycle 1, 2, ..., L, 1, ...; an empty key has no slot 1.
int nextKeyCode(const QByteArray& key, qsizetype& p)
{
    // p starts at 0, so the first call gives slot 1; with key "123" the slots run 1, 2, 3, 1, 2,
    // and so on.
    ++p;
    if (p > key.size())
        p = 1;
    // Only an empty key reaches this check, because after the reset 1 is still greater than 0. Any
    // non-empty text then fails, while empty text never calls this and comes back empty with no
    // failure.
    if (p > key.size())
        throw subscriptOutOfRange();
    return static_cast<unsigned char>(key.at(p - 1));
}

} // namespace

modEncriptSerial::modEncriptSerial(VolumeSerial& volumes, ReportService& reports)
    : m_volumes(volumes), m_reports(reports)
{
}

QString modEncriptSerial::EncriptSerial(const QString& text)
{
    try {
        if (m_machineKey.isEmpty())
            GetSerialNumber();
        const QByteArray key = keyCodes(m_machineKey);
        QByteArray codes = toAnsi(text);
        qsizetype p = 0;
        for (char& c : codes) {
            // For example, 'A' (65) plus key character '1' (49) gives 114, and a sum of 35 is
            // written as 253.
            int s = static_cast<unsigned char>(c) + nextKeyCode(key, p);
            for (const Substitution& row : Substitutions) {
                if (s == row.sum) {
                    s = row.code;
                    break;
                }
            }
            // Both codes are unsigned, so only a sum over 255 reaches the throw; for example 200
            // plus '9' (57) gives 257.
            if (s < 0 || s > 255)
                throw invalidCall();
            c = static_cast<char>(s);
        }
        return fromAnsi(codes);
    } catch (const Failure& failure) {
        reportFailure(m_reports, Reporters::encriptSerial(), QStringLiteral("EncriptSerial"),
                      failure);
        return {};
    }
}

QString modEncriptSerial::DencriptSerial(const QString& text)
{
    try {
        if (m_machineKey.isEmpty())
            GetSerialNumber();
        const QByteArray key = keyCodes(m_machineKey);
        QByteArray codes = toAnsi(text);
        qsizetype p = 0;
        for (char& c : codes) {
            // The key code is taken before the substitution, so the slot cycle stays the same as
            // when enciphering.
            const int k = nextKeyCode(key, p);
            int value = static_cast<unsigned char>(c);
            for (const Substitution& row : Substitutions) {
                if (value == row.code) {
                    value = row.sum;
                    break;
                }
            }
            // Reversing the example above: 114 minus 49 gives back 65.
            value -= k;
            if (value < 0 || value > 255)
                throw invalidCall();
            c = static_cast<char>(value);
        }
        return fromAnsi(codes);
    } catch (const Failure& failure) {
        reportFailure(m_reports, Reporters::encriptSerial(), QStringLiteral("DencriptSerial"),
                      failure);
        return {};
    }
}

QString modEncriptSerial::GetSerialNumber()
{
    try {
        // An empty answer (a failure in ObterInfoDrive) leaves the key empty, so the next
        // call derives it again.
        m_machineKey = ObterInfoDrive(QStringLiteral("C"));
        return m_machineKey;
    } catch (const Failure& failure) {
        reportFailure(m_reports, Reporters::encriptSerial(), QStringLiteral("GetSerialNumber"),
                      failure);
        return {};
    }
}

QString modEncriptSerial::ObterInfoDrive(const QString& drive)
{
    try {
        // " c " becomes "C:\". An empty drive gives ":\", which MachineSerial answers with 0.
        const QString root = drive.trimmed().left(1) + QStringLiteral(":\\");
        return QString::number(m_volumes.serialOf(root));
    } catch (const Failure& failure) {
        reportFailure(m_reports, Reporters::encriptSerial(), QStringLiteral("ObterInfoDrive"),
                      failure);
        return {};
    }
}

std::optional<qsizetype> modEncriptSerial::firstUnstorableCharacter(const QString& password)
{
    if (password.isEmpty())
        return std::nullopt;
    if (m_machineKey.isEmpty())
        GetSerialNumber();
    const QByteArray key = toAnsi(m_machineKey);
    // A key that is empty, or that would overflow the key slots, makes the cipher fail on the
    // first character, so position 0 is reported.
    if (key.isEmpty() || key.size() > KeySlots)
        return 0;
    qsizetype p = 0;
    for (qsizetype i = 0; i < password.size(); ++i) {
        // A surrogate pair is checked as one character, and the position reported is its first
        // unit.
        const qsizetype units = password.at(i).isHighSurrogate() && i + 1 < password.size() ? 2 : 1;
        const QString character = password.mid(i, units);
        const QByteArray code = toAnsi(character);
        // Outside the code page: the cipher would store "?" instead.
        if (code.size() != 1 || fromAnsi(code) != character)
            return i;
        // The slot advances exactly as in nextKeyCode; since the walk stops at the first failing
        // character, the slots match the cipher's slots for every character already checked.
        ++p;
        if (p > key.size())
            p = 1;
        const int sum =
            static_cast<unsigned char>(code.at(0)) + static_cast<unsigned char>(key.at(p - 1));
        // Over 255 cannot be written; 248..255 written unchanged read back as another code.
        if (sum > 247)
            return i;
    }
    return std::nullopt;
}

} // namespace halvorn
