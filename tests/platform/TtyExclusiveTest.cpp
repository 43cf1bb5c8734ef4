// A unit's tty, once a run has opened it, is that run's alone: another login on the station
// cannot open it to write into the transfer or read the unit's replies, and a second open
// by the same user is refused by the lock on the open file. A pseudo-terminal stands in for
// the unit's ttyACM: both take the exclusive mode.
#include "platform/TtyPort.h"
#include "platform/UniqueFd.h"

#include "tests/common/AnotherUser.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

namespace {

using vlx::TtyPort;

class PseudoTty {
public:
    PseudoTty()
    {
        char name[256] = {};
        int master = -1, slave = -1;
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) {
            m_master.reset(master);
            m_slave.reset(slave);
            m_path = name;
        }
        // Only the run's open file stands in the way, not the node's rights.
        if (!m_path.empty()) ::chmod(m_path.c_str(), 0666);
    }
    const std::string& path() const { return m_path; }
    // The opener above is closed, so that the run's open is the only one.
    void closeOpener() { m_slave.reset(); }

private:
    vlx::UniqueFd m_master;
    vlx::UniqueFd m_slave;   // declared after the master: closed before it
    std::string m_path;
};

TEST(TtyExclusive, AnOpenUnitTtyIsTheRunsAlone)
{
    PseudoTty tty;
    ASSERT_FALSE(tty.path().empty());
    tty.closeOpener();
    std::unique_ptr<TtyPort> run;
    ASSERT_EQ(TtyPort::open(tty.path(), 19200, run), TtyPort::Status::Ok);

    // The same user's second open (another run, another window) is refused.
    std::unique_ptr<TtyPort> second;
    EXPECT_EQ(TtyPort::open(tty.path(), 19200, second), TtyPort::Status::Busy);
    EXPECT_FALSE(second);

    if (!testsupport::canActAsAnotherUser()) GTEST_SKIP() << "needs root to act as another user";
    const auto theirOpen = [&](int flags) {
        return testsupport::errnoAsAnotherUser([&] {
            const int fd = ::open(tty.path().c_str(), flags | O_NOCTTY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
            return fd >= 0;
        });
    };
    struct Case {
        const char* name;
        int flags;
    };
    for (const Case c : {Case{"to write into the transfer", O_WRONLY}, Case{"to read the replies", O_RDONLY},
                         Case{"both", O_RDWR}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(theirOpen(c.flags), EBUSY);
    }
    // The tty is not kept from others once the run has let it go.
    run.reset();
    EXPECT_EQ(theirOpen(O_RDWR), 0);
}

} // namespace
