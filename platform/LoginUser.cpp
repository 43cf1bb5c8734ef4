/*
 * Asks the system for the user's and the machine's name; a failed lookup ends in a fallback text
 * or an empty string, not an error.
 */
#include "platform/LoginUser.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <vector>

namespace vlx {

std::string loginUserName()
{
    std::array<char, 256> name{};
    if (::getlogin_r(name.data(), name.size() - 1) == 0 && name[0] != '\0') return name.data();
    // No controlling terminal (a service, a test): the real user id names the user.
    const uid_t uid = ::getuid();
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit; cast to size_t, that would ask for an
    // enormous buffer.
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
        found->pw_name[0] != '\0')
        return found->pw_name;
    return "uid " + std::to_string(uid);
}

std::string hostName()
{
    // The last byte stays out of gethostname's reach, so even a truncated name ends in NUL.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

} // namespace vlx
