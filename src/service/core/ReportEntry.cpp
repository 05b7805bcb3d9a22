/*
 * Sorts one report into an outcome in a fixed order: memory warning, dropped connection failure,
 * the caller's dialog when Show allows it, otherwise storage. Each path is handed done, which
 * carries true for a finished outcome and false when storage fails.
 */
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
    // Only a null read or the text "0" means store; any value that is not text shows the dialog.
    if (show.isNull())
        return false;
    return !(show.isText() && show.text == QLatin1String("0"));
}

ReportEntry::Outcome ReportEntry::Report(const ReportTexts& texts, const DialogShower& showDialog,
                                         Done done)
{
    // Shared by every path that finishes as handled; an empty done is skipped.
    const auto handled = [done] {
        if (done)
            done(true);
    };
    const QString& d = texts.description;
    // Checked before the Show setting, so the warning appears whatever the setting says; handled
    // is the box's closed callback.
    if (d.contains(QLatin1String("Out of memory"), Qt::CaseInsensitive)) {
        // The line break is LF CR LF CR, as the warning has always been written.
        m_messageBox.show(
            QStringLiteral("ATENÇÃO: foi detectada uma falha de memória no seu sistema.") +
                QStringLiteral("\n\r\n\r") +
                QStringLiteral("Deve reiniciar a aplicação o mais brevemente possível."),
            QStringLiteral("Halvorn Mendwell Software"), MessageBox::Icon::Information, handled);
        return Outcome::MemoryWarning;
    }
    // A case-insensitive match ends the call at once as handled, with nothing shown or stored.
    for (const QString& variant :
         {QStringLiteral("Falha na Ligação"), QStringLiteral("Falha na Ligacão"),
          QStringLiteral("Falha na Ligacao")}) {
        if (d.contains(variant, Qt::CaseInsensitive)) {
            handled();
            return Outcome::Dropped;
        }
    }

    if (showsDialog(m_readShow())) {
        if (m_canShowDialogs && showDialog) {
            showDialog(texts, handled);
            return Outcome::Dialog;
        }
        // The report then falls through to storage.
        m_log.warning(QStringLiteral("no display: the error report is stored instead of shown "
                                     "(application \"%1\", procedure \"%2\")")
                          .arg(texts.application, texts.procedure));
    }
    // Without its folder the report is not stored: the folder message says so, and the call
    // ends as not handled.
    if (!m_store.folderReady(texts, [done] {
            if (done)
                done(false);
        }))
        return Outcome::Stored;
    // The appender takes over done, so the caller hears the result only once the record is
    // written.
    if (m_appender) {
        m_appender(texts, std::move(done));
    } else {
        QString error;
        // A failure is logged and passed to done as false, yet the outcome is still Stored.
        const bool stored =
            m_store.appendRecords(ReportStore::recordBytes(texts, m_store.now()), &error);
        if (!stored)
            m_log.error(QStringLiteral("report store: %1; the report is not stored").arg(error));
        if (done)
            done(stored);
    }
    return Outcome::Stored;
}

} // namespace halvorn
