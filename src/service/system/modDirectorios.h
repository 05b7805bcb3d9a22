#pragma once
#include <QString>

namespace halvorn {

// The shell's special-folder number of the common application-data folder, shared by all
// users of the machine; the only one the service asks for.
inline constexpr int CSIDL_COMMON_APPDATA = 35;

// The path of a special folder, trimmed of blanks, or the empty text when there is none.
// Folder 35 is $HALVORN_COMMON_APPDATA, else <localstatedir>/lib/halvorn of the install
// prefix (created by the install step); every other id gives the empty text.
QString ObterPastaEspecial(int folderId);

} // namespace halvorn
