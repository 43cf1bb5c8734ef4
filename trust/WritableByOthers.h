#pragma once
// Whether someone other than root or the user running the program could have changed a
// file or a folder: it belongs to another user, or its group or others may write to it.
// Whatever such a file says is not believed, since another login could have written it.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace vlxtrust {

// Why `path` (with this owner and mode, as stat gave them) could be written by someone else;
// empty when only root and this user can write to it.
std::string writableByOthers(const std::filesystem::path& path, uid_t owner, mode_t mode);

} // namespace vlxtrust
