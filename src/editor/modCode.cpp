/*
 * Creates, fills and shows the self-deleting settings dialog without waiting for it.
 */
#include "modCode.h"

namespace halvorn::modCode {

frmMain* Main(const frmMain::Services& services)
{
    auto* form = new frmMain(services);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->Form_Load();
    form->show();
    return form;
}

} // namespace halvorn::modCode
