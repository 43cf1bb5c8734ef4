#include "platform/PrivateFolders.h"

#include <sys/stat.h>

#include <cerrno>

namespace vlx {

bool makePrivateFolders(const std::filesystem::path& folder, std::error_code& ec)
{
    ec.clear();
    if (folder.empty()) return true;
    if (std::filesystem::is_directory(folder, ec)) return true;
    if (folder.has_parent_path() && folder.parent_path() != folder && !makePrivateFolders(folder.parent_path(), ec))
        return false;
    // mkdir takes the umask away from the mode only: 0700 never becomes wider.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        ec = std::error_code(errno, std::generic_category());
        return false;
    }
    return std::filesystem::is_directory(folder, ec);
}

} // namespace vlx
