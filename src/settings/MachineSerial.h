#pragma once
#include <QByteArray>
#include <QString>

namespace halvorn {

// Where the cipher's machine key comes from: the 32-bit serial number of a volume, named
// by its root path ("C:\"). A volume whose serial cannot be read answers 0. A source may
// raise halvorn::Failure for a run-time failure; the cipher reports it.
class VolumeSerial
{
public:
    virtual ~VolumeSerial() = default;
    virtual qint32 serialOf(const QString& rootPath) = 0;
};

// The machine's stand-in for the serial of drive C:: the first 8 hex digits of
// /etc/machine-id read as an unsigned 32-bit number and taken as a signed 32-bit integer,
// so "ffffffff…" gives -1. An unreadable or malformed file gives 0. The file is read on
// every call; the cipher caches the key it derives. Only the root "C:\" (either case) is
// this volume; any other root cannot be read and gives 0.
class MachineSerial final : public VolumeSerial
{
public:
    explicit MachineSerial(QString machineIdPath = QStringLiteral("/etc/machine-id"));
    qint32 serialOf(const QString& rootPath) override;

    // The serial a machine-id file's content stands for (0 when malformed).
    static qint32 fromMachineId(const QByteArray& content);

private:
    QString m_path;
};

// A fixed serial, for tests and tools that must not depend on the machine.
class FixedVolumeSerial final : public VolumeSerial
{
public:
    explicit FixedVolumeSerial(qint32 serial) : m_serial(serial) {}
    qint32 serialOf(const QString&) override
    {
        ++calls;
        return m_serial;
    }
    void setSerial(qint32 serial) { m_serial = serial; }
    int calls = 0;

private:
    qint32 m_serial;
};

} // namespace halvorn
