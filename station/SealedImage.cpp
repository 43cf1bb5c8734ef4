/*
 * Passes a checked image between processes as a file descriptor, and stamps files on disk so that
 * two looks at one path can be compared.
 */
#include "station/SealedImage.h"

#include "transfer/FirmwareImage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int sealedCopyOf(const HeldImage& image, std::string& error)
{
    if (image.sealedFd() < 0) return HeldImage::sealedFileOf(image.bytes(), error);
    // The duplicate is the caller's to close; the image's own descriptor stays open.
    const int fd = ::fcntl(image.sealedFd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) error = std::string("handing over the image: ") + std::strerror(errno);
    return fd;
}

std::shared_ptr<const HeldImage> readSealedImage(int fd, std::string& error)
{
    return HeldImage::mapSealed(fd, kMaxFirmwareImageSize, error);
}

std::optional<ImageFileStamp> stampOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    ImageFileStamp stamp;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    // Widened before multiplying; 2 s and 5 ns give 2000000005.
    stamp.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return stamp;
}
