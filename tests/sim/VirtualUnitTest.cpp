// The virtual unit on its test bed: cooked modes at every appearance, and the requests of
// the USB-serial link answered as the program expects.
#include "platform/Hv730UsbSerialEx.h"
#include "platform/UniqueFd.h"
#include "sim/SimFrame.h"
#include "sim/VirtualUnit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Sends one framed request over a freshly opened port and parses whatever has come back. Nothing
// is returned when the open fails or the read yields no bytes. Past a successful open, the port is
// closed on every path, so each call adds one open and one close to the unit's counters.
std::optional<vlxsim::Request> exchange(int port, const std::vector<uint8_t>& request)
{
    uint32_t h = 0;
    if (Hv730UsbSerialEx_OpenComm(static_cast<uint16_t>(port), 5120, 5120, 19200, &h) != 0) return std::nullopt;
    Hv730UsbSerialEx_WriteComm(h, request.data(), static_cast<int32_t>(request.size()));
    // There is a single read and no retry, so the whole reply has to arrive within this pause.
    std::this_thread::sleep_for(50ms);
    std::vector<uint8_t> buf(512);
    int32_t n = Hv730UsbSerialEx_ReadComm(h, buf.data(), 512);
    Hv730UsbSerialEx_CloseComm(h);
    if (n <= 0) return std::nullopt;
    buf.resize(static_cast<size_t>(n));
    return vlxsim::parseRequest(buf);
}

// After "T2" come the payload length and, at the end, the sum of the payload bytes, both low byte
// first. Here "RUINF:" is 6 bytes adding up to 446, which is 0x01BE, sent as BE 01.
const std::vector<uint8_t> kRuinf{'T', '2', 6, 0, 'R', 'U', 'I', 'N', 'F', ':', 0xBE, 0x01};
// A value carries its own two-byte length after the equals sign: 7 for "WARNING". The payload is 6
// + 5 + 2 + 7 = 20 bytes (0x14).
const std::vector<uint8_t> kWarning{'T', '2', 0x14, 0, 'E', 'I', 'N', 'I', 'T', ':', 'M', 'O', 'D',
                                    'E', '=', 7,    0, 'W', 'A', 'R', 'N', 'I', 'N', 'G', 0x32, 0x05};
const std::vector<uint8_t> kWait{'T', '2', 0x0F, 0, 'E', 'W', 'A', 'I', 'T', ':', 'S', 'E',
                                 'C', '=', 3,    0, '1', '2', '0', 0x62, 0x03};

TEST(VirtualUnit, TtysStartCookedAtEveryAppearance)
{
    vlxsim::TestBed bed;
    auto& unit = bed.addUnit();
    for (int appearance = 0; appearance < 2; ++appearance) {
        SCOPED_TRACE(appearance);
        // The device paths are asked for again in each round, after the replug.
        for (const std::string& dev : {unit.serialDevice(), unit.commandDevice()}) {
            const vlx::UniqueFd tty(::open(dev.c_str(), O_RDWR | O_NOCTTY));
            const int fd = tty.get();
            ASSERT_GE(fd, 0) << dev;
            termios t{};
            ASSERT_EQ(tcgetattr(fd, &t), 0);
            EXPECT_TRUE(t.c_lflag & ICANON);
            EXPECT_TRUE(t.c_lflag & ECHO);
            EXPECT_TRUE(t.c_iflag & ICRNL);
            // Leave it raw: the next appearance must be cooked again.
            cfmakeraw(&t);
            tcsetattr(fd, TCSANOW, &t);
        }
        unit.unplug();
        unit.replug();
    }
}

TEST(VirtualUnit, AnswersTheSerialRequestsAndTheirKnobs)
{
    vlxsim::TestBed bed;
    auto& unit = bed.addUnit(vlxsim::identityWith([](vlxsim::UnitIdentity& u) {
        u.version = "3.10";
        u.fwvPrefix = "Vx";
    }));
    auto r = exchange(unit.serialPort(), kRuinf);
    ASSERT_TRUE(r);
    EXPECT_EQ(vlxsim::paramText(*r, "STATUS"), "0000-0000");
    EXPECT_EQ(vlxsim::paramText(*r, "FWV"), "Vx3.10");
    EXPECT_EQ(vlxsim::paramText(*r, "SER"), "00012AB3");
    r = exchange(unit.serialPort(), kWait);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, "EWAIT");
    EXPECT_EQ(vlxsim::paramText(*r, "STATUS"), "0000-0000");

    // The knobs change on the live unit, so the same RUINF request now gets a reply without the
    // two parameters. The status key joins the request's name and its MODE value, as kWarning
    // sends them.
    unit.editKnobs([](vlxsim::Knobs& k) {
        k.omitFwv = true;
        k.omitSer = true;
        k.status["EINIT:WARNING"] = "0001-0001";
    });
    r = exchange(unit.serialPort(), kRuinf);
    ASSERT_TRUE(r);
    EXPECT_EQ(vlxsim::findParam(*r, "FWV"), nullptr);
    EXPECT_EQ(vlxsim::findParam(*r, "SER"), nullptr);
    r = exchange(unit.serialPort(), kWarning);
    ASSERT_TRUE(r);
    EXPECT_EQ(vlxsim::paramText(*r, "STATUS"), "0001-0001");

    // The unit sees opens and closes a moment after they happen.
    auto c = unit.counters();
    // Polls for at most 50 x 10 ms. Waiting for the closes is enough, as each follows its own
    // open.
    for (int i = 0; i < 50 && c.serialCloses < 4; ++i, c = unit.counters()) std::this_thread::sleep_for(10ms);
    // Four calls to exchange were made, two before the knobs changed and two after.
    EXPECT_EQ(c.serialOpens, 4);
    EXPECT_EQ(c.serialCloses, 4);
    EXPECT_EQ(unit.frames(vlxsim::Link::Serial).size(), 4u);
}

} // namespace
