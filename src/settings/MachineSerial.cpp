#include "MachineSerial.h"

#include <QFile>

namespace halvorn {

MachineSerial::MachineSerial(QString machineIdPath) : m_path(std::move(machineIdPath)) {}

qint32 MachineSerial::serialOf(const QString& rootPath)
{
    if (rootPath.compare(QStringLiteral("C:\\"), Qt::CaseInsensitive) != 0)
        return 0;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // A machine-id is 32 hex digits and a newline; only the first 8 digits count.
    return fromMachineId(file.read(64));
}

qint32 MachineSerial::fromMachineId(const QByteArray& content)
{
    if (content.size() < 8)
        return 0;
    quint32 value = 0;
    for (qsizetype i = 0; i < 8; ++i) {
        const char c = content.at(i);
        quint32 digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<quint32>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<quint32>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<quint32>(c - 'A' + 10);
        else
            return 0;
        value = (value << 4) | digit;
    }
    // Taken as a signed 32-bit integer, as the volume serial number is.
    return static_cast<qint32>(value);
}

} // namespace halvorn
