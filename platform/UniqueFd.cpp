#include "platform/UniqueFd.h"

#include <unistd.h>

namespace vlx {

void UniqueFd::reset(int fd) noexcept
{
    const int old = m_fd;
    m_fd = fd;
    if (old >= 0 && old != fd) ::close(old);
}

} // namespace vlx
