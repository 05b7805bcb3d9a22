#pragma once
#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace halvorn {

// "Detalhes do Relatório de Erros": the details text of one report and "&Fechar".
class frmDetails : public QDialog
{
    Q_OBJECT
public:
    explicit frmDetails(QWidget* parent = nullptr);

    QPlainTextEdit* Text1 = nullptr;
    QPushButton* Command1 = nullptr; // "&Fechar"
};

} // namespace halvorn
