// The virtual unit as a USB gadget on a real kernel (root, configfs and dummy_hcd, as in the
// QEMU test bed); skipped elsewhere. The host-side ttyACM answers, an unplug takes the unit
// off USB and a replug brings it back, and a foreign gadget keeps what it is sent.
#include "platform/UniqueFd.h"
#include "sim/GadgetBed.h"
#include "sim/HostTty.h"
#include "sim/SimFrame.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const std::vector<uint8_t> kRuinf{'T', '2', 6, 0, 'R', 'U', 'I', 'N', 'F', ':', 0xBE, 0x01};

int openRaw(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// Sends one request to the host tty and reads until a whole reply frame has arrived.
std::optional<vlxsim::Request> exchange(const std::string& tty, const std::vector<uint8_t>& request)
{
    const vlx::UniqueFd raw(openRaw(tty));
    const int fd = raw.get();
    if (fd < 0) return std::nullopt;
    (void)!::write(fd, request.data(), request.size());
    std::vector<uint8_t> reply;
    std::optional<vlxsim::Request> parsed;
    for (int i = 0; i < 40 && !parsed; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        uint8_t buf[512];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) reply.insert(reply.end(), buf, buf + n);
        parsed = vlxsim::parseRequest(reply);
    }
    return parsed;
}

// The host tty of interface 00 of the unit, waiting for it to (re)appear or vanish.
int hostTty(const std::string& serial, bool present)
{
    for (int i = 0; i < 300; ++i) {
        const int n = vlxsim::findHostTty("/sys/class/tty", vlxsim::kVendorId, serial, 0);
        if ((n >= 0) == present) return n;
        std::this_thread::sleep_for(50ms);
    }
    return present ? -1 : 0;
}

TEST(GadgetBed, UnitAnswersOnTheHostTtyLeavesUsbAndComesBack)
{
    if (auto why = vlxsim::gadgetBedUnavailable(); !why.empty()) GTEST_SKIP() << why;
    vlxsim::GadgetBed bed;
    auto& unit = bed.addUnit(vlxsim::identityWith([](vlxsim::UnitIdentity& u) { u.version = "3.10"; }));
    EXPECT_EQ(unit.serialDevice(), "/dev/ttyACM" + std::to_string(hostTty("00012AB3", true)));

    auto r = exchange(unit.serialDevice(), kRuinf);
    ASSERT_TRUE(r);
    EXPECT_EQ(vlxsim::paramText(*r, "FWV"), "V:3.10");
    EXPECT_EQ(vlxsim::paramText(*r, "SER"), "00012AB3");

    unit.unplug();
    EXPECT_EQ(hostTty("00012AB3", false), -1) << "still on USB";
    unit.replug();
    const int back = hostTty("00012AB3", true);
    ASSERT_GE(back, 0) << "not back on USB";
    r = exchange("/dev/ttyACM" + std::to_string(back), kRuinf);
    ASSERT_TRUE(r) << "no answer after the replug";
    EXPECT_EQ(unit.frames(vlxsim::Link::Serial).size(), 2u);
}

TEST(GadgetBed, ForeignGadgetKeepsWhatItReceives)
{
    if (auto why = vlxsim::gadgetBedUnavailable(); !why.empty()) GTEST_SKIP() << why;
    vlxsim::GadgetBed bed;
    bed.addForeignDevice();
    const int n = vlxsim::findHostTty("/sys/class/tty", 0x0403, "F0000000", 0);
    ASSERT_GE(n, 0);
    const vlx::UniqueFd raw(openRaw("/dev/ttyACM" + std::to_string(n)));
    const int fd = raw.get();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, kRuinf.data(), kRuinf.size()), static_cast<ssize_t>(kRuinf.size()));
    std::vector<uint8_t> got;
    for (int i = 0; i < 100 && got.size() < kRuinf.size(); ++i) {
        std::this_thread::sleep_for(20ms);
        got = bed.foreignBytes().at(0);
    }
    EXPECT_EQ(got, kRuinf);
}

} // namespace
