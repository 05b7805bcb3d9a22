/*
 * Gives every window of the suite the same window icon and puts Qt's own texts into Portuguese.
 * The icon comes from the desktop theme or is drawn here. The icon is set first, so it applies
 * even when no translation loads. The catalogue names are then tried in order, and only the first
 * one that loads is installed.
 */
#include "SuiteLook.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QTranslator>

namespace halvorn {

bool useSuiteLook(QApplication& app)
{
    QApplication::setWindowIcon(suiteWindowIcon());
    // The suite speaks Portuguese whatever the user's locale: the European catalogue where
    // there is one, else the Brazilian one (the only one Debian 12 ships).
    auto* translator = new QTranslator(&app);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const QString& name : {QStringLiteral("qtbase_pt_PT"), QStringLiteral("qtbase_pt"),
                                QStringLiteral("qtbase_pt_BR")}) {
        // load() is false when the catalogue is missing. The first hit ends the search, so
        // qtbase_pt_PT wins over qtbase_pt, which wins over qtbase_pt_BR.
        if (translator->load(name, folder)) {
            QCoreApplication::installTranslator(translator);
            return true;
        }
    }
    // With no catalogue found, the unused translator is deleted here instead of living on as a
    // child of app until exit.
    delete translator;
    return false;
}

QIcon suiteWindowIcon()
{
    const QIcon themed = QIcon::fromTheme(QStringLiteral("network-wired"));
    if (!themed.isNull())
        return themed;
    // Fallback: a 32x32 transparent pixmap with two slanted round-capped strokes, then a rounded
    // body over their lower ends, then three dots on the body.
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x1b, 0x3f, 0x73), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(9, 16), QPointF(6, 4));
    p.drawLine(QPointF(23, 16), QPointF(26, 4));
    QPainterPath body;
    body.addRoundedRect(QRectF(2, 15, 28, 13), 3, 3);
    p.fillPath(body, QColor(0x1b, 0x3f, 0x73));
    p.setBrush(QColor(0x2e, 0xb8, 0x4f));
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i)
        p.drawEllipse(QPointF(9 + i * 7, 21.5), 2, 2);
    return QIcon(pm);
}

} // namespace halvorn
