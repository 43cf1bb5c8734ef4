#include "station/SealedImage.h"

#include "platform/UniqueFd.h"
#include "transfer/FirmwareImage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int kImageSeals = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

std::string systemError(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}
} // namespace

int sealImage(const std::vector<uint8_t>& bytes, std::string& error)
{
    vlx::UniqueFd sealed(::memfd_create("vlx730-image", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    const int fd = sealed.get();
    if (!sealed.valid()) {
        error = systemError("memfd_create");
        return -1;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = systemError("writing the image to memory");
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    // Left at the start for a reader that reads rather than preads (the position is shared
    // by every process holding the descriptor, so the workers themselves pread).
    if (::lseek(fd, 0, SEEK_SET) != 0 || ::fcntl(fd, F_ADD_SEALS, kImageSeals) != 0) {
        error = systemError("sealing the image");
        return -1;
    }
    return sealed.release();
}

std::optional<std::vector<uint8_t>> readSealedImage(int fd, std::string& error)
{
    // Only a file nobody can change any more is trusted to stay what the station checked;
    // the worker still compares its digest with the one it was given.
    const int seals = ::fcntl(fd, F_GET_SEALS);
    if (seals < 0) {
        error = systemError("the image descriptor");
        return std::nullopt;
    }
    if ((seals & kImageSeals) != kImageSeals) {
        error = "the image descriptor is not sealed against changes";
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = systemError("the image descriptor");
        return std::nullopt;
    }
    if (st.st_size < 0 || st.st_size > kMaxFirmwareImageSize) {
        error = "the image descriptor holds " + std::to_string(st.st_size) + " bytes, more than an image can have";
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? systemError("reading the image descriptor") : "the image descriptor ended early";
            return std::nullopt;
        }
        done += static_cast<size_t>(n);
    }
    return bytes;
}

std::optional<ImageFileStamp> stampOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    ImageFileStamp stamp;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return stamp;
}
