#include "transfer/FirmwareImage.h"

#include "platform/Text.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(kMaxFirmwareImageSize <= INT32_MAX);

std::optional<std::vector<uint8_t>> readFirmwareImage(const std::u16string& path)
{
    // Non-blocking open, so a FIFO planted under the image's name cannot hang the transfer.
    const vlx::UniqueFd file(::open(vlx::toUtf8(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) return std::nullopt;
    const int fd = file.get();
    std::optional<std::vector<uint8_t>> image;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFirmwareImageSize) {
        std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        if (done == bytes.size()) image = std::move(bytes);
    }
    return image;
}
