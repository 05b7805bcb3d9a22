#pragma once
#include <QFile>
#include <QString>

// What /proc says of a running server: CPU seconds used so far, resident and peak memory.
struct ServerProbe
{
    static double cpuSeconds(qint64 pid)
    {
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray stat = f.readAll();
        // Fields after the command name in parentheses: state is 3rd, utime 14th, stime 15th.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
        return ticks / 100.0; // USER_HZ
    }
    // "VmRSS" or "VmHWM", in MiB.
    static double memoryMiB(qint64 pid, const char* field)
    {
        QFile f(QStringLiteral("/proc/%1/status").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith(field))
                return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toDouble() /
                       1024.0;
        return -1;
    }
};
