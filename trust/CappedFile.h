#pragma once
// The one reader of a package's and a key folder's small files (control file, manifest,
// signature, public keys). It opens without blocking and takes only a regular file, judged
// on the opened descriptor, so that a FIFO, a device or a link to one is refused at once
// instead of hanging the program or filling its memory; nothing past the cap is read.
#include "platform/UniqueFd.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace vlxtrust {

enum class FileProblem {
    None,
    Absent,       // the file does not exist (ENOENT)
    CannotOpen,   // open failed otherwise (permission, a loop of links, ...)
    NotRegular,   // a folder, a FIFO, a device, a socket
    TooLarge,     // larger than the cap; not read
    Unreadable,   // fstat or read failed
};

// A regular file opened for reading (O_NONBLOCK, O_CLOEXEC, O_NOCTTY; links are followed and
// the file they lead to is judged). Closed with the object.
class RegularFile {
public:
    RegularFile(const std::filesystem::path& path, uint64_t maxSize);
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool ok() const { return m_problem == FileProblem::None; }
    FileProblem problem() const { return m_problem; }
    // Names the path and what is wrong: "... is a FIFO, not a regular file",
    // "... is larger than 65536 bytes", "cannot open ...: Permission denied".
    const std::string& why() const { return m_why; }
    int fd() const { return m_fd.get(); }
    uint64_t size() const { return m_size; }
    uid_t owner() const { return m_owner; }
    mode_t mode() const { return m_mode; }

private:
    vlx::UniqueFd m_fd;
    FileProblem m_problem = FileProblem::None;
    std::string m_why;
    uint64_t m_size = 0;
    uid_t m_owner = 0;
    mode_t m_mode = 0;
};

struct CappedFile {
    FileProblem problem = FileProblem::None;
    std::string why;      // empty when the file was read
    std::string bytes;    // the whole file when it was read
    uid_t owner = 0;      // of the file read (after links)
    mode_t mode = 0;

    bool ok() const { return problem == FileProblem::None; }
    bool absent() const { return problem == FileProblem::Absent; }
};

// The whole file when it is a regular file of at most maxSize bytes (also when it grows past
// the cap while it is read: then it is TooLarge).
CappedFile readCappedFile(const std::filesystem::path& path, size_t maxSize);

// What kind of file a stat mode describes, for messages: "a folder", "a FIFO", ...
std::string fileKindName(mode_t mode);

} // namespace vlxtrust
