#include "platform/WakeEvent.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace vlx {

WakeEvent::WakeEvent() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void WakeEvent::wake() const noexcept
{
    const uint64_t one = 1;
    (void)!::write(m_fd.get(), &one, sizeof one);
}

void WakeEvent::drain() const noexcept
{
    uint64_t count = 0;
    (void)!::read(m_fd.get(), &count, sizeof count);
}

} // namespace vlx
