#pragma once
#include "service/notices/SelfClosingNotice.h"

namespace halvorn {

// "Ligado": the caller is connected again; closes itself after two seconds.
class frmSQLOK final : public SelfClosingNotice
{
    Q_OBJECT
public:
    explicit frmSQLOK(Timer* timer2, QWidget* parent = nullptr)
        : SelfClosingNotice(Kind::Connected, QStringLiteral("Ligado"), timer2, parent)
    {
        setObjectName(QStringLiteral("frmSQLOK"));
    }
};

} // namespace halvorn
