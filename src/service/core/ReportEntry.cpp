#include "ReportEntry.h"

#include "platform/MessageBox.h"
#include "platform/SystemLog.h"
#include "service/core/ReportStore.h"

namespace halvorn {

QString showSettingKey()
{
    return QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn\\Shared\\Mendwell");
}
QString showSettingValue()
{
    return QStringLiteral("Show");
}

ReportEntry::ReportEntry(MessageBox& messageBox, std::function<RegistryRead()> readShow,
                         ReportStore& store, SystemLog& log, bool canShowDialogs)
    : m_messageBox(messageBox), m_readShow(std::move(readShow)), m_store(store), m_log(log),
      m_canShowDialogs(canShowDialogs)
{
}

bool ReportEntry::showsDialog(const RegistryRead& show)
{
    if (show.isNull())
        return false;
    return !(show.isText() && show.text == QLatin1String("0"));
}

ReportEntry::Outcome ReportEntry::Report(const ReportTexts& texts, const DialogShower& showDialog,
                                         std::function<void()> done)
{
    const QString& d = texts.description;
    if (d.contains(QLatin1String("Out of memory"), Qt::CaseInsensitive)) {
        // The line break is LF CR LF CR, as the warning has always been written.
        m_messageBox.show(
            QStringLiteral("ATENÇÃO: foi detectada uma falha de memória no seu sistema.") +
                QStringLiteral("\n\r\n\r") +
                QStringLiteral("Deve reiniciar a aplicação o mais brevemente possível."),
            QStringLiteral("Halvorn Mendwell Software"), MessageBox::Icon::Information,
            std::move(done));
        return Outcome::MemoryWarning;
    }
    for (const QString& variant :
         {QStringLiteral("Falha na Ligação"), QStringLiteral("Falha na Ligacão"),
          QStringLiteral("Falha na Ligacao")}) {
        if (d.contains(variant, Qt::CaseInsensitive)) {
            if (done)
                done();
            return Outcome::Dropped;
        }
    }

    if (showsDialog(m_readShow())) {
        if (m_canShowDialogs && showDialog) {
            showDialog(texts, std::move(done));
            return Outcome::Dialog;
        }
        m_log.warning(QStringLiteral("no display: the error report is stored instead of shown "
                                     "(application \"%1\", procedure \"%2\")")
                          .arg(texts.application, texts.procedure));
    }
    m_store.append(texts, std::move(done));
    return Outcome::Stored;
}

} // namespace halvorn
