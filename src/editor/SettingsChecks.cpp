/*
 * Holds the dialog's message texts and the ordered check that runs before a save. firstRefusal
 * tests the address, the password, the confirmation, whether the password can be stored, and then
 * the hour, and returns the message of the first test that fails. settingsNotSaved and
 * taskNotReplaced choose their wording from a Failure's number. For a number they do not name,
 * they fall back to the failure's own description.
 */
#include "SettingsChecks.h"

#include "DailyTask.h"

#include <QDir>

namespace halvorn {

namespace SettingsMessages {
QString title()
{
    return QStringLiteral("Vorlanset");
}
QString noAddress()
{
    return QStringLiteral("Tem de indicar o Hostname ou IP do router Draytek.");
}
QString noPassword()
{
    return QStringLiteral("Tem de indicar um valor para a password do router Draytek.");
}
QString passwordsDiffer()
{
    return QStringLiteral("A password e a confirmação não coincidem.");
}
QString unstorablePassword(qsizetype position)
{
    return QStringLiteral("A password tem um carácter (na posição %1) que não pode ser guardado "
                          "neste computador. Escolha outra password.")
        .arg(position);
}
QString noHour()
{
    return QStringLiteral("Tem de escolher a hora a que o router é reiniciado.");
}
QString unschedulableFolder()
{
    return QStringLiteral("O nome da pasta onde o Vorlan está instalado não pode ser usado na "
                          "tarefa diária. Instale o Vorlan numa pasta com outro nome.");
}

QString settingsNotSaved(const Failure& failure, const QString& folder, bool lineBreak)
{
    // Native separators make the folder read as the platform writes it, for example with
    // backslashes on Windows.
    const QString where = QDir::toNativeSeparators(folder);
    // A line break in the address outranks the failure number: the message blames the address
    // whatever the error was.
    if (lineBreak)
        return QStringLiteral("O Hostname ou IP do router não pode ter mudanças de linha. As "
                              "definições não foram guardadas.");
    switch (failure.number) {
    case ErrorNumber::PermissionDenied:
        return QStringLiteral("Não foi possível guardar as definições: não tem permissão para "
                              "escrever na pasta %1.")
            .arg(where);
    case ErrorNumber::PathNotFound:
        return QStringLiteral("Não foi possível guardar as definições: a pasta %1 não existe.")
            .arg(where);
    // Any other number shows the folder, then a blank line, then the failure's own description.
    default:
        return QStringLiteral("Não foi possível guardar as definições na pasta %1.\n\n%2")
            .arg(where, failure.description);
    }
}

QString taskNotReplaced(const Failure& failure)
{
    const QString start = QStringLiteral("As definições foram guardadas, mas não foi possível "
                                         "agendar o reinício diário do router: ");
    // Only the three numbers from running the crontab program get their own wording;
    // InvalidArgument and any other number fall through to the description.
    switch (failure.number) {
    case DailyTaskError::CannotStart:
        return start + QStringLiteral("o programa crontab não pôde ser iniciado.");
    case DailyTaskError::TimedOut:
        return start + QStringLiteral("o programa crontab não respondeu a tempo.");
    case DailyTaskError::ToolFailed:
        return start + QStringLiteral("o programa crontab recusou a tarefa.\n\n%1")
                           .arg(failure.description);
    default:
        return start + failure.description;
    }
}
} // namespace SettingsMessages

std::optional<QString> firstRefusal(const SettingsInput& input,
                                    const FirstUnstorable& firstUnstorable)
{
    if (input.address.isEmpty())
        return SettingsMessages::noAddress();
    if (input.password.isEmpty())
        return SettingsMessages::noPassword();
    if (input.password != input.confirmation)
        return SettingsMessages::passwordsDiffer();
    // The callback counts from 0, so a bad first character is reported as position 1.
    if (const auto position = firstUnstorable(input.password))
        return SettingsMessages::unstorablePassword(*position + 1);
    // dailyHour also rejects an empty entry, so a list with nothing selected gives noHour.
    if (!dailyHour(input.hourEntry))
        return SettingsMessages::noHour();
    return std::nullopt;
}

} // namespace halvorn
