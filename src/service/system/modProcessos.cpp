/*
 * Finds processes by executable name through /proc and kills them with SIGKILL.
 * processExecutableName() reads a process's exe link and keeps the last path part.
 * TerminarProcesso() gathers the numeric /proc entries, sorts them and tests each name against the
 * wanted suffix.
 */
#include "modProcessos.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <algorithm>
#include <csignal>
#include <sys/types.h>

namespace halvorn {

QString processExecutableName(qint64 pid)
{
    const QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    if (target.isEmpty())
        return {};
    // For "/usr/bin/foo (deleted)" this gives "foo (deleted)", and the chop below gives "foo".
    QString name = target.mid(target.lastIndexOf(u'/') + 1);
    // An executable replaced on disk while running (an upgrade) still is that program.
    const QLatin1String deleted(" (deleted)");
    if (name.endsWith(deleted))
        name.chop(deleted.size());
    return name;
}

bool TerminarProcesso(const QString& name)
{
    if (name.isEmpty())
        return false;
    const QString wanted = name.toLower();

    QList<qint64> pids;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (ok && pid > 0)
            pids.append(pid);
    }
    // entryList() sorts by name, where "10" comes before "9"; the numeric sort gives real
    // process-id order.
    std::sort(pids.begin(), pids.end());

    bool result = false;
    for (const qint64 pid : pids) {
        const QString exe = processExecutableName(pid).toLower();
        // This is a suffix test, so "foo" also matches "barfoo".
        if (exe.isEmpty() || !exe.endsWith(wanted))
            continue;
        // Each match overwrites the result, so a failed kill after a successful one gives false.
        result = ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
    }
    return result;
}

} // namespace halvorn
