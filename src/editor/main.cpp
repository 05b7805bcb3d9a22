// Vorlanset: the settings editor of Vorlan. Only wires the dialog to the machine's services.
#include "VorlansetServices.h"
#include "platform/SuiteLook.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vorlanset"));
    halvorn::useSuiteLook(app);
    halvorn::VorlansetServices services;
    services.showDialog();
    return app.exec();
}
