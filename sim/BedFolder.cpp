/*
 * Picks the bed's folder by asking the kernel which file system lies under the temporary folder
 * and, failing that, under /dev/shm.
 */
#include "sim/BedFolder.h"

#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdlib>

namespace vlxsim {
namespace {

bool inMemory(const char* folder)
{
    struct statfs fs {};
    return ::statfs(folder, &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC);
}

} // namespace

std::optional<std::string> memoryBedFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    if (!tmp || !*tmp) tmp = "/tmp";
    if (inMemory(tmp)) return std::nullopt;
    constexpr char kShm[] = "/dev/shm";
    // Creating files in a directory takes both write and search permission.
    if (::access(kShm, W_OK | X_OK) != 0 || !inMemory(kShm)) return std::nullopt;
    return kShm;
}

} // namespace vlxsim
