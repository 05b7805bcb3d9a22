#include "SettingsChecks.h"

#include "DailyTask.h"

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
    if (const auto position = firstUnstorable(input.password))
        return SettingsMessages::unstorablePassword(*position + 1);
    if (!dailyHour(input.hourEntry))
        return SettingsMessages::noHour();
    return std::nullopt;
}

} // namespace halvorn
