/*
 * Builds the read-only details dialog: a plain-text area that the caller fills with the report's
 * details, above a right-aligned "&Fechar" button that closes the dialog.
 */
#include "frmDetails.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace halvorn {

frmDetails::frmDetails(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Detalhes do Relatório de Erros"));
    // Kept in the topmost band whenever it is active, without moving or resizing it.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(520, 300);

    Text1 = new QPlainTextEdit(this);
    Text1->setReadOnly(true);
    // No wrapping, so each labelled line of the report stays on one line and long values scroll
    // sideways instead.
    Text1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Command1 = new QPushButton(QStringLiteral("&Fechar"), this);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Command1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Text1, 1);
    layout->addLayout(buttons);

    connect(Command1, &QPushButton::clicked, this, &QWidget::close);
}

} // namespace halvorn
