#pragma once
#include <QString>

namespace halvorn {

// Asks the desktop to open a document in the program it associates with the file's type
// (xdg-open), with `workingFolder` as the program's working folder, without waiting for it.
// False when the file is not a regular file or the request cannot be made.
bool openDocument(const QString& file, const QString& workingFolder);

} // namespace halvorn
