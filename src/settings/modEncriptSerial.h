#pragma once
#include <QString>
#include <optional>

namespace halvorn {

class ReportService;
class VolumeSerial;

// The machine-bound password cipher. Each character's Windows-1252 code is shifted by the
// code of one character of the machine key (the decimal text of the volume serial number of
// drive C:), taking the key's characters in turn, and eight sums are written as the codes
// 248..255. The key is derived on first use and kept for the life of the object; it never
// leaves this class.
//
// Every procedure guards its whole body: on a failure it reports through `reports` with
// the texts of Reporters::encriptSerial() and the procedure's name (even when the
// description is blank), and returns the empty text.
class modEncriptSerial
{
public:
    modEncriptSerial(VolumeSerial& volumes, ReportService& reports);

    // Text in, text out; characters are handled as their Windows-1252 codes, so the result
    // has one character per code of the input.
    QString EncriptSerial(const QString& text);
    QString DencriptSerial(const QString& text);

    // Derives the machine key from drive "C" and keeps it (also when it is empty).
    QString GetSerialNumber();
    // The serial of the volume whose letter is the first character of `drive` (after
    // trimming), as decimal text of a signed 32-bit integer; "0" when unreadable.
    QString ObterInfoDrive(const QString& drive);

    // The editor's check before saving: the 0-based position of the first character that
    // the cipher cannot store faithfully, or nullopt when every character comes back as it
    // went in. A character fails when it has no Windows-1252 code, or when its code plus
    // its key code is over 247 (over 255 cannot be stored at all; 248..255 are written
    // unchanged and read back through the substitution table as another character).
    // Derives the key as the cipher does; an empty key fails at position 0 (non-empty text).
    std::optional<qsizetype> firstUnstorableCharacter(const QString& password);

private:
    QString m_machineKey; // MachineKey
    VolumeSerial& m_volumes;
    ReportService& m_reports;
};

} // namespace halvorn
