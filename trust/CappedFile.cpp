/*
 * Opens small files for reading under a size cap and turns each refusal into a FileProblem with a
 * message that names the path. RegularFile opens first and judges the descriptor with fstat
 * afterwards, so the file checked is the file read even if the path is replaced in between.
 * readCappedFile builds on it and counts the bytes itself, because the size fstat gave can be out
 * of date by the time of the read.
 */
#include "trust/CappedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vlxtrust {

std::string fileKindName(mode_t mode)
{
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISREG(mode)) return "a regular file";
    return "no regular file";
}

RegularFile::RegularFile(const std::filesystem::path& path, uint64_t maxSize)
{
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    m_fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    // errno is saved before the message is built, since building it can change errno. Size, owner
    // and mode stay 0 on this path.
    if (!m_fd.valid()) {
        const int error = errno;
        m_problem = error == ENOENT ? FileProblem::Absent : FileProblem::CannotOpen;
        m_why = "cannot open " + path.string() + ": " + std::strerror(error);
        return;
    }
    struct stat info {};
    if (::fstat(m_fd.get(), &info) != 0) {
        m_problem = FileProblem::Unreadable;
        m_why = "cannot look at " + path.string() + ": " + std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        m_problem = FileProblem::NotRegular;
        m_why = path.string() + " is " + fileKindName(info.st_mode) + ", not a regular file";
    } else if (static_cast<uint64_t>(info.st_size) > maxSize) {
        m_problem = FileProblem::TooLarge;
        m_why = path.string() + " is larger than " + std::to_string(maxSize) + " bytes";
    }
    m_size = static_cast<uint64_t>(info.st_size);
    m_owner = info.st_uid;
    m_mode = info.st_mode;
    // A refused file is closed at once, but size, owner and mode stay set; readCappedFile copies
    // the last two before it looks at the verdict.
    if (!ok()) m_fd.reset();
}

CappedFile readCappedFile(const std::filesystem::path& path, size_t maxSize)
{
    CappedFile out;
    RegularFile file(path, maxSize);
    out.owner = file.owner();
    out.mode = file.mode();
    if (!file.ok()) {
        out.problem = file.problem();
        out.why = file.why();
        return out;
    }
    // Room for one byte past what fstat said: a file that grew since is read on, but never
    // past one byte over the cap.
    std::string bytes(static_cast<size_t>(file.size()) + 1, '\0');
    size_t got = 0;
    while (got <= maxSize) {
        // The buffer is full, so it doubles, up to maxSize + 1. With a cap of 100 and 10 bytes
        // reported it starts at 11 and grows to 22, 44, 88 and 101. Without new room, read would
        // be asked for zero bytes and its 0 would pass for the end of the file.
        if (got == bytes.size()) bytes.resize(std::min(maxSize + 1, bytes.size() * 2));
        const ssize_t n = ::read(file.fd(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.problem = FileProblem::Unreadable;
            out.why = "cannot read " + path.string() + ": " + std::strerror(errno);
            return out;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    // Holding maxSize + 1 bytes proves the file is over the cap; they are dropped and out.bytes
    // stays empty.
    if (got > maxSize) {
        out.problem = FileProblem::TooLarge;
        out.why = path.string() + " is larger than " + std::to_string(maxSize) + " bytes";
        return out;
    }
    bytes.resize(got);
    out.bytes = std::move(bytes);
    return out;
}

} // namespace vlxtrust
