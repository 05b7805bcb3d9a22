#pragma once
#include <QString>
#include <QStringList>

namespace halvorn {

// What Vorlan's command line asks for. The scheduler starts it without arguments, which is
// the only way to restart the router; anything else prints a text and ends without reading
// the settings or opening a connection.
class VorlanCommandLine
{
public:
    enum class Action { Restart, Help, Version, Wrong };

    // Exit statuses, as the usage text lists them.
    static constexpr int ExitRebootSent = 0;
    static constexpr int ExitNotRestarted = 1;
    static constexpr int ExitUsage = 2;

    // `arguments` without the program name.
    explicit VorlanCommandLine(const QStringList& arguments);

    Action action() const { return m_action; }
    // The text for Help (standard output), Version (standard output) or Wrong (standard
    // error); empty for Restart.
    QString text() const;
    // The status to end with for Help, Version and Wrong.
    int exitStatus() const { return m_action == Action::Wrong ? ExitUsage : 0; }

    // The status of a run that restarted (or tried to restart) the router.
    static int exitStatusAfterRun(bool rebootSent)
    {
        return rebootSent ? ExitRebootSent : ExitNotRestarted;
    }

    static QString usage();
    static QString version();

private:
    Action m_action = Action::Restart;
    QString m_argument; // the first argument, for Wrong
};

} // namespace halvorn
