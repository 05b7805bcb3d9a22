#pragma once
#include "DailyTask.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QProcess;
class QTimer;

namespace halvorn {

// The daily task as one line of the saving user's crontab, tagged "# Vorlan Auto":
//   0 <hour> * * * '<folder>/Vorlan' # Vorlan Auto
// A replacement reads the crontab ("<crontab> -l"), drops every tagged line, puts the new
// entry where the first tagged line stood (or at the end) and installs the result
// ("<crontab> -" fed on standard input). Other lines are kept byte for byte. Each run of
// the crontab program is waited for through the event loop, bounded by a time-out after
// which it is killed with its whole process group, so no process stays behind.
class CrontabScheduler final : public QObject, public DailyTaskScheduler
{
    Q_OBJECT
public:
    // `crontabProgram`: the program to run ("crontab", found on PATH, in the real program).
    // `vorlanPath`: the Vorlan executable the entry starts.
    CrontabScheduler(QString crontabProgram, QString vorlanPath, QObject* parent = nullptr);
    ~CrontabScheduler() override;

    void replaceDailyTask(int hour, Done done) override;
    bool canCarryProgramPath() const override;

    // How long one run of the crontab program may take, in ms.
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

    static QByteArray tag() { return QByteArrayLiteral("# Vorlan Auto"); }
    // Whether a crontab line can start `program` as it is named: any path but one with a
    // line break or a NUL in it.
    static bool canCarry(const QString& program);
    // The tagged entry line, without line end. Raises Failure(InvalidArgument) for a path a
    // crontab line cannot hold (see canCarry).
    static QByteArray entryLine(int hour, const QString& program);
    // `crontab` with its tagged lines replaced by one entry for `hour`.
    static QByteArray withDailyEntry(const QByteArray& crontab, int hour, const QString& program);

    // Largest crontab read back, in bytes; a longer answer is a failure.
    static constexpr qint64 MaxCrontabBytes = 1 << 20;

private:
    enum class Step { Idle, Reading, Writing };

    void run(const QStringList& arguments, const QByteArray& input);
    void onFinished(int exitCode, bool crashed);
    void onStartFailed();
    void onTimeout();
    void finish(std::optional<Failure> failure);
    void endProcess();

    QString m_program;
    QString m_vorlanPath;
    int m_timeoutMs = 15000;
    Step m_step = Step::Idle;
    int m_hour = 0;
    Done m_done;
    QProcess* m_process = nullptr;
    QTimer* m_timer;
};

} // namespace halvorn
