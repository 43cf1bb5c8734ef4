#pragma once
// Wakes a thread that waits in poll(): an eventfd that becomes readable once wake() is called
// and stays so until drain(). wake() only writes, so a signal handler or another thread may
// call it.
#include "platform/UniqueFd.h"

namespace vlx {

class WakeEvent {
public:
    WakeEvent();

    // False when the system gave no eventfd; fd() is then -1, which poll() passes over.
    bool ok() const { return m_fd.valid(); }
    // To poll for POLLIN.
    int fd() const { return m_fd.get(); }

    void wake() const noexcept;
    // Makes the event unreadable again, however often it was woken.
    void drain() const noexcept;

private:
    UniqueFd m_fd;
};

} // namespace vlx
