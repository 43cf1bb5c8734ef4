#pragma once
// Where a test bed keeps its files. A unit's restart or unplugging rewrites them (sysfs
// attributes, the tty links): on a disk that other programs keep busy with synced writes,
// each of those waits for the file system's journal, up to a second and more, while the
// program under test, whose waits are shortened, gives the unit well under a second to come
// back. In memory they take microseconds, as sysfs does on a real machine.
#include <optional>
#include <string>

namespace vlxsim {

// A folder on a memory file system for the bed, when the temporary folder is on a disk and
// /dev/shm can be written to; nothing when the temporary folder will do.
std::optional<std::string> memoryBedFolder();

} // namespace vlxsim
