/*
 * Builds batches of synthetic ReceivedReport values from a seeded 64-bit Mersenne Twister, so the
 * same seed and total give the same reports. Each report's problem, user and variation come from
 * powers of one uniform draw. Its time advances linearly with the count already made, so
 * successive next() calls continue one evenly spread year. The message text is encoded with toAnsi
 * and parsed by readReport, as a received report would be.
 */
#include "SyntheticReports.h"

#include "platform/TextCodec.h"

#include <cmath>

namespace halvorn::bench {

namespace {
constexpr int Problems = 300;
constexpr int Users = 40;
const char* const Applications[] = {"Vorlan", "Vorlanset", "Mendwell", "Caixa", "Estoque", "Folha"};
const char* const Procedures[] = {"Ligar",  "Gravar", "Enviar", "Abrir",
                                  "Fechar", "Ler",    "Salvar", "Imprimir"};
const char* const Texts[] = {
    "Error Number = %1 | Description = Connection refused (%2)",
    "Error Number = %1 | Description = Subscript out of range: %2",
    "Error Number = %1 | Description = File not found: C:\\Dados\\%2.db",
    "Error Number = %1 | Description = Overflow in line %2",
    "Error Number = %1 | Description = Object variable not set in form %2"};
} // namespace

SyntheticReports::SyntheticReports(qint64 total, QDateTime end, quint64 seed)
    : m_total(total), m_start(end.addDays(-365)), m_spanMs(m_start.msecsTo(end)), m_random(seed)
{
}

QList<ReceivedReport> SyntheticReports::next(int count)
{
    QList<ReceivedReport> batch;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < count && m_made < m_total; ++i, ++m_made) {
        // u^3 puts most reports on the first problems: problem 0 gets about 15 % of them.
        const int problem = static_cast<int>(Problems * std::pow(unit(m_random), 3.0));
        // With u², user 0 gets √(1/40) ≈ 16 % of the reports and user 39 about 1.3 %.
        const int user = static_cast<int>(Users * std::pow(unit(m_random), 2.0));
        const int text = problem % 5;
        // A few variations per problem: the number in the text takes one of about six values.
        const int variation = static_cast<int>(6 * std::pow(unit(m_random), 2.0));
        // The time depends only on the count made so far. With a total of 1,000,000, report
        // 500,000 lands half the span, about 182.5 days, after the start. The max guards a total
        // of zero.
        const QDateTime at = m_start.addMSecs(m_spanMs * m_made / std::max<qint64>(m_total, 1));
        const QString message =
            QStringLiteral("%1#user%2#%3#mod%4#cls%5#%6%7#%8#")
                .arg(at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                .arg(user)
                .arg(QLatin1String(Applications[problem % 6]))
                .arg(problem % 17)
                .arg(problem % 23)
                .arg(QLatin1String(Procedures[problem % 8]))
                .arg(problem)
                .arg(QString::fromLatin1(Texts[text]).arg(1000 + problem).arg(variation * 7));
        batch.append(readReport(
            toAnsi(message),
            QStringLiteral("192.0.2.%1:%2").arg(user + 1).arg(49152 + m_made % 16384), at, true));
    }
    return batch;
}

} // namespace halvorn::bench
