#pragma once
#include <QByteArray>
#include <QString>

namespace halvorn {

// The logged-on user's name: the effective user's login name from the password database,
// read into a 25-byte buffer; any failure, and so a name of more than 24 bytes, gives the
// empty text.
QString Get_UserName();

// The buffer rule on its own: `loginName` as the password database holds it.
QString userNameFromLogin(const QByteArray& loginName);

} // namespace halvorn
