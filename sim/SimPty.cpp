#include "sim/SimPty.h"

#include "sim/FdIo.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

namespace vlxsim {
namespace {

// What a freshly enumerated ttyACM looks like: canonical mode with echo, CR/NL mapping and
// XON/XOFF, so a program that forgets raw mode fails here as it would on hardware.
void setCookedModes(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;
    t.c_iflag = ICRNL | IXON | IMAXBEL;
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag = CS8 | CREAD | HUPCL | CLOCAL;
    t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(fd, TCSANOW, &t);
}

} // namespace

SimPty::SimPty(std::string devLinkPath)
    : m_link(std::move(devLinkPath)), m_inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
}

SimPty::~SimPty()
{
    close();
}

bool SimPty::open()
{
    if (m_master.valid()) return true;
    int master = -1, slave = -1;
    char name[128] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
    ::close(slave);   // only the program holds the slave
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    setCookedModes(master);
    m_master.reset(master);
    m_present = 0;
    m_watch = inotify_add_watch(m_inotify.get(), name, IN_OPEN | IN_CLOSE);
    ::unlink(m_link.c_str());
    ::symlink(name, m_link.c_str());
    return true;
}

void SimPty::close()
{
    if (!m_master.valid()) return;
    // The node stays, pointing at /dev/null, which opens but is no tty: every open of the
    // port fails as it would with the unit gone. A missing node would be truer, but
    // umockdev 0.17's preload keeps a table entry for every failed open of a /dev path and
    // aborts the program after 50 of them, which a 50-second restart wait reaches.
    ::unlink(m_link.c_str());
    ::symlink("/dev/null", m_link.c_str());
    if (m_watch >= 0) inotify_rm_watch(m_inotify.get(), m_watch);
    m_watch = -1;
    m_master.reset();   // the program's tty hangs up
    m_present = 0;
}

void SimPty::takeEvents(std::vector<uint8_t>& into)
{
    alignas(inotify_event) char buf[4096];
    for (;;) {
        ssize_t n = ::read(m_inotify.get(), buf, sizeof buf);
        if (n <= 0) return;
        for (char* p = buf; p < buf + n;) {
            auto* ev = reinterpret_cast<inotify_event*>(p);
            p += sizeof(inotify_event) + ev->len;
            // Events of an earlier PTY of this end are stale.
            if (ev->wd != m_watch || !present()) continue;
            if (ev->mask & IN_OPEN) {
                ++m_opens;
                ++m_present;
            }
            if (ev->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                drain(into);
                ++m_closes;
                if (m_present > 0) --m_present;
            }
        }
    }
}

bool SimPty::drain(std::vector<uint8_t>& into) { return !m_master.valid() || readAvailable(m_master.get(), into); }

void SimPty::send(std::span<const uint8_t> bytes)
{
    if (m_master.valid()) writeAvailable(m_master.get(), bytes);
}

} // namespace vlxsim
