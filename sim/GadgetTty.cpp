#include "sim/GadgetTty.h"

#include "sim/FdIo.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace vlxsim {

GadgetTty::GadgetTty(std::string path) : m_path(std::move(path)) {}

GadgetTty::~GadgetTty() { close(); }

bool GadgetTty::open()
{
    close();
    int fd = ::open(m_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // A gadget tty starts cooked: it would echo the program's bytes back and rewrite CR/NL.
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    m_fd.reset(fd);
    return true;
}

void GadgetTty::close() { m_fd.reset(); }

bool GadgetTty::drain(std::vector<uint8_t>& into)
{
    if (!m_fd.valid() || readAvailable(m_fd.get(), into)) return true;
    // The tty was hung up under us. A hung-up descriptor stays readable for ever, so it is
    // replaced by a fresh one.
    open();
    return false;
}

void GadgetTty::send(std::span<const uint8_t> bytes)
{
    if (m_fd.valid()) writeAvailable(m_fd.get(), bytes);
}

} // namespace vlxsim
