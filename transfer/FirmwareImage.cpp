#include "transfer/FirmwareImage.h"

#include "platform/Text.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// SendFirmwareBlocks narrows the image size to int32_t for the block header, which is lossless
// only under this limit.
static_assert(kMaxFirmwareImageSize <= INT32_MAX);

std::shared_ptr<const HeldImage> readFirmwareImage(const std::u16string& path)
{
    // Non-blocking open, so a FIFO planted under the image's name cannot hang the transfer.
    const vlx::UniqueFd file(::open(vlx::toUtf8(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) return nullptr;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFirmwareImageSize) return nullptr;
    return HeldImage::readFrom(file.get(), static_cast<size_t>(st.st_size));
}
