/*
 * Plays a silent USB serial device: the constructor builds the gadget, plugIn() binds it and
 * starts a thread, and that thread collects what the host sends until the destructor stops it.
 * m_received is shared with callers under m_lock.
 */
#include "sim/ForeignGadget.h"

#include <poll.h>
#include <stdexcept>

namespace vlxsim {

ForeignGadget::ForeignGadget(ConfigFs& fs, const std::string& configfsRoot, const std::string& devDir,
                             const GadgetDescription& description)
    : m_tree(fs, configfsRoot, description)
{
    const auto ports = m_tree.portNumbers();
    if (ports.size() != 1) throw std::runtime_error(m_tree.dir() + ": expected one ACM function");
    m_tty = std::make_unique<GadgetTty>(gadgetTtyPath(devDir, ports.front()));
}

ForeignGadget::~ForeignGadget()
{
    // The thread uses m_tty, so it is joined before the tty is closed; the tree goes last, as a
    // member.
    if (m_running.exchange(false)) {
        m_stop.wake();
        m_thread.join();
    }
    m_tty->close();
}

bool ForeignGadget::plugIn(const std::string& udc, std::string& error)
{
    if (m_running) return true;
    try {
        m_tree.bind(udc);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    if (!m_tty->open()) {
        error = "cannot open " + m_tty->path();
        return false;
    }
    // Set before the thread starts, or run() could find it false and end at once.
    m_running = true;
    m_thread = std::thread([this] { run(); });
    return true;
}

std::vector<uint8_t> ForeignGadget::received() const
{
    std::lock_guard g(m_lock);
    return m_received;
}

void ForeignGadget::run()
{
    std::vector<uint8_t> bytes;
    while (m_running) {
        // The descriptor is fetched anew each round, because drain() may replace it after a
        // hang-up; poll ignores a negative one.
        pollfd fds[] = {{m_stop.fd(), POLLIN, 0}, {m_tty->readFd(), POLLIN, 0}};
        ::poll(fds, 2, 100);
        if (fds[1].fd >= 0 && (fds[1].revents & POLLIN)) m_tty->drain(bytes);
        if (bytes.empty()) continue;
        std::lock_guard g(m_lock);
        m_received.insert(m_received.end(), bytes.begin(), bytes.end());
        bytes.clear();
    }
}

} // namespace vlxsim
