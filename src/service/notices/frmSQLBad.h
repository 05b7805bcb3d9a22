#pragma once
#include "service/notices/SelfClosingNotice.h"

namespace halvorn {

// "Desligado.": the caller could not connect; closes itself after two seconds.
class frmSQLBad final : public SelfClosingNotice
{
    Q_OBJECT
public:
    explicit frmSQLBad(Timer* timer2, QWidget* parent = nullptr)
        : SelfClosingNotice(Kind::Disconnected, QStringLiteral("Desligado."), timer2, parent)
    {
        setObjectName(QStringLiteral("frmSQLBad"));
    }
};

} // namespace halvorn
