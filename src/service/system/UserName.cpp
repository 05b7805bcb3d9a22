#include "UserName.h"

#include "platform/TextCodec.h"

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace halvorn {

namespace {
constexpr qsizetype UserNameBuffer = 25; // bytes, the terminating zero included
}

QString userNameFromLogin(const QByteArray& loginName)
{
    if (loginName.size() + 1 > UserNameBuffer)
        return {};
    // The name is taken up to its first zero, as the buffer would hold it.
    const qsizetype zero = loginName.indexOf('\0');
    return fromAnsi(zero < 0 ? loginName : loginName.left(zero));
}

QString Get_UserName()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_name)
        return {};
    return userNameFromLogin(QByteArray(found->pw_name));
}

} // namespace halvorn
