#include "transfer/HeldImage.h"

#include "platform/UniqueFd.h"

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

// Reads exactly `size` bytes of `fd` from its current position into `into`; false when it
// ends early or fails.
bool readWhole(int fd, uint8_t* into, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, into + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A new memory file of `size` bytes whose contents `fill` writes through a mapping of its own
// (so no buffer of the image's size exists beside it), then sealed. -1 with `error` set when
// the system cannot make one, -2 when `fill` failed.
template <typename Fill>
int sealedMemoryFile(size_t size, Fill fill, std::string& error)
{
    vlx::UniqueFd file(::memfd_create("vlx730-image", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!file.valid()) {
        error = systemError("memfd_create");
        return -1;
    }
    if (::ftruncate(file.get(), static_cast<off_t>(size)) != 0) {
        error = systemError("sizing the image's memory file");
        return -1;
    }
    if (size > 0) {
        void* writable = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
        if (writable == MAP_FAILED) {
            error = systemError("mapping the image's memory file");
            return -1;
        }
        const bool filled = fill(static_cast<uint8_t*>(writable));
        // Unmapped before sealing: a writable shared mapping would keep F_SEAL_WRITE out.
        ::munmap(writable, size);
        if (!filled) return -2;
    }
    if (::fcntl(file.get(), F_ADD_SEALS, kImageSeals) != 0) {
        error = systemError("sealing the image");
        return -1;
    }
    return file.release();
}

int copyInto(std::span<const uint8_t> bytes, std::string& error)
{
    return sealedMemoryFile(
        bytes.size(),
        [&](uint8_t* into) {
            if (!bytes.empty()) std::memcpy(into, bytes.data(), bytes.size());
            return true;
        },
        error);
}

} // namespace

HeldImage::~HeldImage()
{
    if (m_mapping) ::munmap(m_mapping, m_size);
    if (m_fd >= 0) ::close(m_fd);
}

std::shared_ptr<const HeldImage> HeldImage::onHeap(std::vector<uint8_t> bytes)
{
    std::shared_ptr<HeldImage> image(new HeldImage);
    image->m_heap = std::move(bytes);
    image->m_data = image->m_heap.data();
    image->m_size = image->m_heap.size();
    return image;
}

std::shared_ptr<const HeldImage> HeldImage::mapped(int fd, size_t size, std::string& error)
{
    vlx::UniqueFd owned(fd);
    std::shared_ptr<HeldImage> image(new HeldImage);
    if (size > 0) {
        void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, owned.get(), 0);
        if (mapping == MAP_FAILED) {
            error = systemError("mapping the image");
            return nullptr;
        }
        image->m_mapping = mapping;
        image->m_data = static_cast<const uint8_t*>(mapping);
    }
    image->m_size = size;
    image->m_fd = owned.release();
    return image;
}

int HeldImage::sealedFileOf(std::span<const uint8_t> bytes, std::string& error)
{
    return copyInto(bytes, error);
}

std::shared_ptr<const HeldImage> HeldImage::ofBytes(std::span<const uint8_t> bytes)
{
    std::string unused;
    const int fd = copyInto(bytes, unused);
    if (fd >= 0)
        if (auto image = mapped(fd, bytes.size(), unused)) return image;
    return onHeap(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

std::shared_ptr<const HeldImage> HeldImage::readFrom(int source, size_t size)
{
    if (::lseek(source, 0, SEEK_SET) != 0) return nullptr;
    std::string unused;
    const int fd = sealedMemoryFile(size, [&](uint8_t* into) { return readWhole(source, into, size); }, unused);
    if (fd == -2) return nullptr;
    if (fd >= 0)
        if (auto image = mapped(fd, size, unused)) return image;
    // No memory file: the bytes the read got so far are read again from the start.
    if (::lseek(source, 0, SEEK_SET) != 0) return nullptr;
    std::vector<uint8_t> bytes(size);
    if (!readWhole(source, bytes.data(), size)) return nullptr;
    return onHeap(std::move(bytes));
}

std::shared_ptr<const HeldImage> HeldImage::mapSealed(int fd, int64_t maxSize, std::string& error)
{
    // Only a file nobody can change any more is trusted to stay what the station checked;
    // the worker still compares its digest with the one it was given.
    const int seals = ::fcntl(fd, F_GET_SEALS);
    if (seals < 0) {
        error = systemError("the image descriptor");
        return nullptr;
    }
    if ((seals & kImageSeals) != kImageSeals) {
        error = "the image descriptor is not sealed against changes";
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = systemError("the image descriptor");
        return nullptr;
    }
    if (st.st_size < 0 || st.st_size > maxSize) {
        error = "the image descriptor holds " + std::to_string(st.st_size) + " bytes, more than an image can have";
        return nullptr;
    }
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        error = systemError("the image descriptor");
        return nullptr;
    }
    return mapped(own, static_cast<size_t>(st.st_size), error);
}
