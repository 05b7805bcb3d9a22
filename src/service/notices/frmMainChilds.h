#pragma once
#include <QWidget>

namespace halvorn {

// A hidden parent window, caption "Form1", never shown. Unload() closes it, tells
// `unloaded` and deletes it from the event loop.
class frmMainChilds : public QWidget
{
    Q_OBJECT
public:
    explicit frmMainChilds(QWidget* parent = nullptr) : QWidget(parent)
    {
        setWindowTitle(QStringLiteral("Form1"));
    }
    void Unload()
    {
        close();
        emit unloaded(this);
        deleteLater();
    }

signals:
    void unloaded(frmMainChilds* window);
};

} // namespace halvorn
