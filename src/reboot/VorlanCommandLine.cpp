/*
 * Turns the arguments, without the program name, into one action, and gives the text and exit
 * status belonging to it. The usage and version texts are static, so they can be printed without
 * parsing anything.
 */
#include "VorlanCommandLine.h"

#include "platform/Version.h"

namespace halvorn {

VorlanCommandLine::VorlanCommandLine(const QStringList& arguments)
{
    // No arguments keeps the default action, Restart.
    if (arguments.isEmpty())
        return;
    m_argument = arguments.first();
    // --help, -h and --version count only when alone. For example, "--help --version" has size 2
    // and becomes Wrong, with "--help" kept as m_argument.
    if (arguments.size() == 1 &&
        (m_argument == QLatin1String("--help") || m_argument == QLatin1String("-h")))
        m_action = Action::Help;
    else if (arguments.size() == 1 && m_argument == QLatin1String("--version"))
        m_action = Action::Version;
    else
        m_action = Action::Wrong;
}

QString VorlanCommandLine::text() const
{
    switch (m_action) {
    case Action::Restart:
        return {};
    case Action::Help:
        return usage();
    case Action::Version:
        return version();
    case Action::Wrong:
        // Only the first argument is named, followed by the full usage text.
        return QStringLiteral("Vorlan: argumento não reconhecido: %1\n").arg(m_argument) + usage();
    }
    // Reached only if m_action holds a value outside the four enumerators.
    return {};
}

QString VorlanCommandLine::usage()
{
    return QStringLiteral(
        "Utilização: Vorlan\n"
        "            Vorlan --help | --version\n"
        "\n"
        "Sem argumentos, reinicia o router: lê Draytek.db na pasta do próprio programa,\n"
        "entra na consola do router (porta 23) como \"admin\" e envia \"sys reboot\".\n"
        "Desiste ao fim de 60 segundos. Cada passo fica no registo do sistema\n"
        "(journalctl -t Vorlan) e, num terminal, também na saída de erros\n"
        "(HALVORN_LOG_STDERR=1 copia sempre, HALVORN_LOG_STDERR=0 nunca).\n"
        "\n"
        "  -h, --help     mostra este texto e termina\n"
        "  --version      mostra a versão e termina\n"
        "\n"
        "Estado de saída:\n"
        "  0  \"sys reboot\" foi enviado ao router\n"
        "  1  o router não foi reiniciado (sem Draytek.db, ligação recusada, password\n"
        "     errada, tempo esgotado, ...)\n"
        "  2  argumento não reconhecido\n");
}

QString VorlanCommandLine::version()
{
    // QStringLiteral needs a literal, so HALVORN_VERSION must expand to a string literal.
    return QStringLiteral("Vorlan %1\n").arg(QStringLiteral(HALVORN_VERSION));
}

} // namespace halvorn
