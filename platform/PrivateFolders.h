#pragma once
// Folders the program makes for the user's own state (the run history, the release cache):
// each missing folder on the way is made with mode 0700, whatever the umask, so that no other
// login can read what is kept there, nor remove, replace or plant files in it. Folders that
// already exist are left as they are.
#include <filesystem>
#include <system_error>

namespace vlx {

// True when `folder` exists as a folder afterwards; `ec` tells why not.
bool makePrivateFolders(const std::filesystem::path& folder, std::error_code& ec);

} // namespace vlx
