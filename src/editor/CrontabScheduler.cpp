#include "CrontabScheduler.h"

#include <QFile>
#include <QProcess>
#include <QTimer>
#include <csignal>
#include <unistd.h>

namespace halvorn {
namespace {

bool isTagged(const QByteArray& line, const QByteArray& tag)
{
    qsizetype end = line.size();
    while (end > 0 &&
           (line.at(end - 1) == ' ' || line.at(end - 1) == '\t' || line.at(end - 1) == '\r'))
        --end;
    return line.first(end).endsWith(tag);
}

// The program path as one shell word inside a crontab command, single-quoted. Before the
// shell sees the command, cron ends it at the first "%" not escaped by a backslash (the
// rest becomes standard input), takes "\%" as "%", and keeps a backslash before anything
// else together with that character. A "%" therefore stands outside the quotes, as "\%"
// right after the closing quote: no backslash of the path can ever come right before it
// and pair with its escape.
QByteArray cronWord(const QByteArray& path)
{
    QByteArray out = "'";
    for (const char c : path) {
        if (c == '\'')
            out += "'\\''";
        else if (c == '%')
            out += "'\\%'";
        else
            out += c;
    }
    return out + '\'';
}

// What the crontab program said, for a report: its first line, at most 500 characters.
QString firstLine(const QByteArray& bytes)
{
    return QString::fromLocal8Bit(bytes).trimmed().section(u'\n', 0, 0).left(500);
}

} // namespace

CrontabScheduler::CrontabScheduler(QString crontabProgram, QString vorlanPath, QObject* parent)
    : QObject(parent), m_program(std::move(crontabProgram)), m_vorlanPath(std::move(vorlanPath)),
      m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &CrontabScheduler::onTimeout);
}

CrontabScheduler::~CrontabScheduler()
{
    endProcess();
}

bool CrontabScheduler::canCarry(const QString& program)
{
    const QByteArray path = QFile::encodeName(program);
    return !path.contains('\n') && !path.contains('\r') && !path.contains('\0');
}

bool CrontabScheduler::canCarryProgramPath() const
{
    return canCarry(m_vorlanPath);
}

QByteArray CrontabScheduler::entryLine(int hour, const QString& program)
{
    const QByteArray path = QFile::encodeName(program);
    if (!canCarry(program))
        throw Failure(DailyTaskError::InvalidArgument,
                      QStringLiteral("The path of Vorlan cannot be written to a crontab line"));
    return "0 " + QByteArray::number(hour) + " * * * " + cronWord(path) + ' ' + tag();
}

QByteArray CrontabScheduler::withDailyEntry(const QByteArray& crontab, int hour,
                                            const QString& program)
{
    const QByteArray entry = entryLine(hour, program);
    QByteArray out;
    bool placed = false;
    qsizetype start = 0;
    while (start < crontab.size()) {
        qsizetype end = crontab.indexOf('\n', start);
        const bool terminated = end >= 0;
        if (!terminated)
            end = crontab.size();
        const QByteArray line = crontab.mid(start, end - start);
        if (isTagged(line, tag())) {
            if (!placed)
                out += entry + '\n';
            placed = true;
        } else {
            out += line;
            // cron needs every line, the last one too, to end with a line feed.
            out += '\n';
        }
        start = end + 1;
    }
    if (!placed)
        out += entry + '\n';
    return out;
}

void CrontabScheduler::replaceDailyTask(int hour, Done done)
{
    if (m_step != Step::Idle) {
        done(Failure(DailyTaskError::ToolFailed,
                     QStringLiteral("The daily task is already being replaced")));
        return;
    }
    m_done = std::move(done);
    m_hour = hour;
    if (hour < 0 || hour > 23) {
        finish(Failure(DailyTaskError::InvalidArgument,
                       QStringLiteral("The hour %1 is not an hour of the day").arg(hour)));
        return;
    }
    try {
        entryLine(hour, m_vorlanPath);
    } catch (const Failure& f) {
        finish(f);
        return;
    }
    m_step = Step::Reading;
    run({QStringLiteral("-l")}, {});
}

void CrontabScheduler::run(const QStringList& arguments, const QByteArray& input)
{
    endProcess();
    m_process = new QProcess(this);
    // A group of its own, so that a time-out ends whatever the program started as well.
    m_process->setChildProcessModifier([] { ::setpgid(0, 0); });
    m_process->setProgram(m_program);
    m_process->setArguments(arguments);
    connect(m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        onFinished(code, status == QProcess::CrashExit);
    });
    // A crontab larger than any real one is refused while it arrives, not after.
    connect(m_process, &QProcess::readyReadStandardOutput, this, [this] {
        if (m_process && m_process->bytesAvailable() > MaxCrontabBytes)
            finish(Failure(
                DailyTaskError::ToolFailed,
                QStringLiteral("The crontab is larger than %1 bytes").arg(MaxCrontabBytes)));
    });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            onStartFailed();
    });
    m_timer->start(m_timeoutMs);
    m_process->start();
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->write(input);
        m_process->closeWriteChannel();
    }
}

void CrontabScheduler::onStartFailed()
{
    const QString reason = m_process ? m_process->errorString() : QString();
    finish(Failure(DailyTaskError::CannotStart,
                   QStringLiteral("Cannot start %1: %2").arg(m_program, reason)));
}

void CrontabScheduler::onFinished(int exitCode, bool crashed)
{
    if (!m_process)
        return;
    const QByteArray out = m_process->readAllStandardOutput();
    const QByteArray err = m_process->readAllStandardError();
    if (crashed) {
        finish(Failure(DailyTaskError::ToolFailed,
                       QStringLiteral("%1 ended abnormally").arg(m_program)));
        return;
    }
    if (m_step == Step::Reading) {
        QByteArray current;
        if (exitCode == 0) {
            current = out;
        } else if (!err.contains("no crontab for")) {
            // "no crontab for <user>" only means there is nothing to keep yet.
            finish(Failure(
                DailyTaskError::ToolFailed,
                err.trimmed().isEmpty()
                    ? QStringLiteral("%1 -l ended with code %2").arg(m_program).arg(exitCode)
                    : firstLine(err)));
            return;
        }
        if (current.size() > MaxCrontabBytes) {
            finish(Failure(
                DailyTaskError::ToolFailed,
                QStringLiteral("The crontab is larger than %1 bytes").arg(MaxCrontabBytes)));
            return;
        }
        m_step = Step::Writing;
        run({QStringLiteral("-")}, withDailyEntry(current, m_hour, m_vorlanPath));
        return;
    }
    if (exitCode != 0) {
        finish(Failure(DailyTaskError::ToolFailed,
                       err.trimmed().isEmpty()
                           ? QStringLiteral("%1 - ended with code %2").arg(m_program).arg(exitCode)
                           : firstLine(err)));
        return;
    }
    finish(std::nullopt);
}

void CrontabScheduler::onTimeout()
{
    finish(
        Failure(DailyTaskError::TimedOut,
                QStringLiteral("%1 did not finish within %2 ms").arg(m_program).arg(m_timeoutMs)));
}

void CrontabScheduler::endProcess()
{
    m_timer->stop();
    if (!m_process)
        return;
    QProcess* p = m_process;
    m_process = nullptr;
    p->disconnect(this);
    if (p->state() != QProcess::NotRunning) {
        const qint64 pid = p->processId();
        if (pid > 0)
            ::kill(-static_cast<pid_t>(pid), SIGKILL);
        p->kill();
        // After SIGKILL the end is immediate; this only collects it.
        p->waitForFinished(5000);
    }
    p->deleteLater();
}

void CrontabScheduler::finish(std::optional<Failure> failure)
{
    endProcess();
    m_step = Step::Idle;
    Done done = std::move(m_done);
    m_done = nullptr;
    if (done)
        done(std::move(failure));
}

} // namespace halvorn
