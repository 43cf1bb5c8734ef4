// The command-channel driver against the virtual unit: units found by serial number,
// whole frames within the timeout, and each failure's code.
#include "platform/Hv730UsbSerialEx.h"
#include "platform/HvVLX730Comm.h"
#include "sim/SimFrame.h"
#include "sim/VirtualUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A frame is "T2", the payload length as two bytes with the low one first, the payload, and the
// sum of the payload bytes in the same byte order. For "RCURP:" the length is 6 and the sum is
// 82+67+85+82+80+58 = 454 = 0x01C6, stored as C6 01.
const std::vector<uint8_t> kRcurp{'T', '2', 6, 0, 'R', 'C', 'U', 'R', 'P', ':', 0xC6, 0x01};
const std::vector<uint8_t> kRnsrv{'T', '2', 6, 0, 'R', 'N', 'S', 'R', 'V', ':', 0xD5, 0x01};

class CommandChannel : public ::testing::Test {
protected:
    vlxsim::TestBed bed;
    // Parentheses give 65536 zero bytes; braces would be taken as a list of element values.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(65536);

    int32_t send(uint32_t serial, const std::vector<uint8_t>& frame)
    {
        // The results of both clear calls are dropped, so what the helper returns is the code from
        // HvVLX730_SendComm alone.
        HvVLX730_ClearCommBuf(serial, 1);
        HvVLX730_ClearCommBuf(serial, 0);
        return HvVLX730_SendComm(serial, frame.data(), static_cast<int32_t>(frame.size()));
    }
    int32_t recv(uint32_t serial, int32_t timeoutSec = 5)
    {
        return HvVLX730_RecvComm(serial, buffer.data(), static_cast<int32_t>(buffer.size()), timeoutSec);
    }
    std::optional<vlxsim::Request> reply(int32_t n)
    {
        // A receive result of zero or less carries no frame, so the buffer, which may hold an
        // older reply, is not parsed.
        if (n <= 0) return std::nullopt;
        return vlxsim::parseRequest(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
    }
};

TEST_F(CommandChannel, FindsUnitsByProductAndSerial)
{
    std::array<uint8_t, 256> scratch{};
    std::array<uint32_t, 256> serials{};
    EXPECT_EQ(HvVLX730_GetConnectNum(scratch.data(), 256, 0x0501, 1), 0);
    EXPECT_EQ(HvVLX730_GetSerial(serials.data(), 256, 0x0501, 1), 0);

    bed.addUnit(vlxsim::identityWith([](vlxsim::UnitIdentity& u) { u.serial = 0x00012AB3; }));
    bed.addUnit(vlxsim::identityWith([](vlxsim::UnitIdentity& u) { u.serial = 0xFFFFFFFE; }));
    // A device of another kind on the bus must not raise the count of 2.
    bed.addForeignDevice();
    EXPECT_EQ(HvVLX730_GetConnectNum(scratch.data(), 256, 0x0501, 1), 2);
    EXPECT_EQ(HvVLX730_GetConnectNum(scratch.data(), 256, 0x0502, 1), 0);
    ASSERT_EQ(HvVLX730_GetSerial(serials.data(), 256, 0x0501, 1), 2);
    std::vector<uint32_t> found(serials.begin(), serials.begin() + 2);
    // Sorted because the order in which units are listed is not part of what is checked.
    std::sort(found.begin(), found.end());
    // 76467 is 0x00012AB3 in decimal. The other serial has its top bit set and must come back as
    // an unsigned value.
    EXPECT_EQ(found, (std::vector<uint32_t>{76467u, 0xFFFFFFFEu}));
}

TEST_F(CommandChannel, ExchangesWithTheUnitNamedBySerial)
{
    auto& first = bed.addUnit(vlxsim::identityWith([](vlxsim::UnitIdentity& u) { u.serial = 0x11; }));
    // The HTTPINT setting of 60 is given to this unit alone, so finding it in the reply helps show
    // which unit answered.
    auto& second = bed.addUnit(vlxsim::identityWith([](vlxsim::UnitIdentity& u) { u.serial = 0x22; }), vlxsim::knobsWith([](vlxsim::Knobs& k) { k.settings["RNSRV"]["HTTPINT"] = "60"; }));
    ASSERT_EQ(HvVLX730_OpenUSBComm(0x22), 0);
    ASSERT_GE(send(0x22, kRnsrv), 0);
    auto r = reply(recv(0x22));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->checksumOk);
    EXPECT_EQ(vlxsim::paramText(*r, "STATUS"), "0002-0000");
    EXPECT_EQ(vlxsim::paramText(*r, "HTTPINT"), "60");
    EXPECT_EQ(vlxsim::paramText(*r, "RESPT"), "5002");
    EXPECT_EQ(HvVLX730_CloseComm(0x22), 0);

    EXPECT_EQ(second.frames(vlxsim::Link::Command).size(), 1u);
    // The other unit must see no command frame, and the exchange must not spill onto the serial
    // link of the second one either.
    EXPECT_TRUE(first.frames(vlxsim::Link::Command).empty());
    EXPECT_TRUE(second.frames(vlxsim::Link::Serial).empty());
    auto c = second.counters();
    EXPECT_EQ(c.commandOpens, 1);
}

TEST_F(CommandChannel, JoinsAReplyThatArrivesInPiecesAndSkipsStrayBytes)
{
    // The reply follows four stray bytes and comes in five pieces 30 ms apart. The four gaps add
    // about 120 ms, far below the 5 second timeout, so a single receive has to return the whole
    // frame.
    bed.addUnit({}, vlxsim::knobsWith([](vlxsim::Knobs& k) { k.garbage = "\r\n??"; k.replyPieces = 5; k.pieceGapMs = 30; }));
    ASSERT_EQ(HvVLX730_OpenUSBComm(0x00012AB3), 0);
    ASSERT_GE(send(0x00012AB3, kRcurp), 0);
    auto r = reply(recv(0x00012AB3));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, "RCURP");
    EXPECT_EQ(vlxsim::paramText(*r, "FNAME"), "cur.csv");
    HvVLX730_CloseComm(0x00012AB3);
}

TEST_F(CommandChannel, ReportsEachFailureWithItsCode)
{
    // The unit stays silent on RCURP only, so the same open channel can show a timeout first and
    // an oversized RNSRV reply afterwards.
    bed.addUnit({}, vlxsim::knobsWith([](vlxsim::Knobs& k) { k.silent = {"RCURP"}; }));
    EXPECT_EQ(HvVLX730_OpenUSBComm(0x999), HVVLX730_SERIALNUM_ERR);
    // The unit is attached here, but a channel that has not been opened gives the same code as an
    // unknown serial number.
    EXPECT_EQ(HvVLX730_SendComm(0x00012AB3, kRcurp.data(), 12), HVVLX730_SERIALNUM_ERR);   // not open
    EXPECT_EQ(recv(0x00012AB3), HVVLX730_SERIALNUM_ERR);

    ASSERT_EQ(HvVLX730_OpenUSBComm(0x00012AB3), 0);
    ASSERT_GE(send(0x00012AB3, kRcurp), 0);
    // It waits out its timeout; how little more it takes is a figure of vlx_bench_link.
    const auto t0 = SteadyClock::now();
    EXPECT_EQ(recv(0x00012AB3, 1), HVVLX730_TIMEOUT_ERR);
    // The limit lies 50 ms under the one second asked for, which leaves room for timer rounding.
    EXPECT_GE(SteadyClock::now() - t0, 950ms);

    // A reply longer than the caller's buffer.
    ASSERT_GE(send(0x00012AB3, kRnsrv), 0);
    // Only 32 bytes are offered, and the RNSRV reply is longer than that.
    EXPECT_EQ(HvVLX730_RecvComm(0x00012AB3, buffer.data(), 32, 5), HVVLX730_RECVSIZE_ERR);
    HvVLX730_CloseComm(0x00012AB3);
    // The first close gave up the channel, so a second one no longer finds the serial number.
    EXPECT_EQ(HvVLX730_CloseComm(0x00012AB3), HVVLX730_SERIALNUM_ERR);
}

TEST_F(CommandChannel, UnitThatGoesAwayEndsTheReceiveWithAnError)
{
    // With no answer to RCURP, the receive is still waiting when the unit is unplugged.
    auto& unit = bed.addUnit({}, vlxsim::knobsWith([](vlxsim::Knobs& k) { k.silent = {"RCURP"}; }));
    ASSERT_EQ(HvVLX730_OpenUSBComm(0x00012AB3), 0);
    ASSERT_GE(send(0x00012AB3, kRcurp), 0);
    std::thread unplug([&] {
        std::this_thread::sleep_for(100ms);
        unit.unplug();
    });
    auto t0 = SteadyClock::now();
    EXPECT_EQ(recv(0x00012AB3, 5), HVVLX730_RECVDATA_ERR);
    // Well below the 5 second timeout, so it was the loss of the unit that ended the wait.
    EXPECT_LE(SteadyClock::now() - t0, 1s);
    // A thread must be joined before it is destroyed, and joining here also makes sure the unplug
    // has finished before the next send.
    unplug.join();
    // The channel is still open on this side, so the failure is a send error and not an unknown
    // serial number.
    EXPECT_EQ(send(0x00012AB3, kRcurp), HVVLX730_SEND_ERR);
    HvVLX730_CloseComm(0x00012AB3);
}

// The USB device listed under a unit's USB-serial port, as a run that locked the unit knows it.
vlx::UsbIdentity listedDevice(const vlxsim::Unit& unit)
{
    std::array<uint8_t, 256> table{};
    EXPECT_EQ(Hv730UsbSerialEx_CheckPort(u"2e4b-0501", table.data()), 0);
    const auto device = Hv730UsbSerialEx_ListedDevice(static_cast<uint16_t>(unit.serialPort()));
    EXPECT_TRUE(device);
    // A function that returns a value cannot use ASSERT, so a failed lookup is recorded by the
    // EXPECT above and an empty identity is returned instead of reading an empty optional.
    return device.value_or(vlx::UsbIdentity{});
}

std::vector<uint32_t> listedSerials()
{
    std::array<uint32_t, 256> serials{};
    const int32_t n = HvVLX730_GetSerial(serials.data(), 256, 0x0501, 1);
    // A negative result would put the end of the range before its beginning, so it is treated as
    // no units.
    std::vector<uint32_t> found(serials.begin(), serials.begin() + std::max(n, 0));
    std::sort(found.begin(), found.end());
    return found;
}

// A run scopes the channel to the unit it locked: the settings check then sees that unit
// alone and cannot reach another one by the serial number it was told.
TEST_F(CommandChannel, ScopeShowsAndOpensTheLockedUnitOnly)
{
    auto& a = bed.addUnit(vlxsim::identityWith([](vlxsim::UnitIdentity& u) { u.serial = 0x11; }));
    auto& b = bed.addUnit(vlxsim::identityWith([](vlxsim::UnitIdentity& u) { u.serial = 0x22; }));
    std::array<uint8_t, 256> scratch{};
    {
        // The scope lasts until the end of this block. Both units stay attached throughout, so a
        // count of 1 comes from the scope and not from the bus.
        vlx::CommandChannelScope scope(listedDevice(a));
        EXPECT_EQ(HvVLX730_GetConnectNum(scratch.data(), 256, 0x0501, 1), 1);
        EXPECT_EQ(listedSerials(), std::vector<uint32_t>{0x11});
        EXPECT_EQ(HvVLX730_GetConnectNum(scratch.data(), 256, 0x0502, 1), 0);   // the product still counts
        EXPECT_EQ(HvVLX730_OpenUSBComm(0x22), HVVLX730_SERIALNUM_ERR);
        ASSERT_EQ(HvVLX730_OpenUSBComm(0x11), 0);
        ASSERT_GE(send(0x11, kRcurp), 0);
        EXPECT_TRUE(reply(recv(0x11)));
        EXPECT_EQ(HvVLX730_CloseComm(0x11), 0);
    }
    EXPECT_EQ(a.counters().commandOpens, 1);
    EXPECT_EQ(a.frames(vlxsim::Link::Command).size(), 1u);
    EXPECT_EQ(b.counters().commandOpens, 0);
    // Leaving the block lifts the restriction, and both units can be listed and opened again.
    EXPECT_EQ(vlx::commandChannelUnit(), std::nullopt);
    EXPECT_EQ(listedSerials(), (std::vector<uint32_t>{0x11, 0x22}));
    ASSERT_EQ(HvVLX730_OpenUSBComm(0x22), 0);
    HvVLX730_CloseComm(0x22);

    // Gone from USB, the scoped unit is simply not there; nothing else stands in for it.
    vlx::CommandChannelScope scope(listedDevice(a));
    // The identity was looked up for the scope while the unit was still attached; the lookup needs
    // its port to be listed.
    a.unplug();
    // The other unit has the same product number and is still attached, yet it must not be
    // counted.
    EXPECT_EQ(HvVLX730_GetConnectNum(scratch.data(), 256, 0x0501, 1), 0);
    EXPECT_EQ(HvVLX730_OpenUSBComm(0x11), HVVLX730_SERIALNUM_ERR);
}

// Two devices that claim one serial number: unscoped, neither is opened; scoped, the one the
// run locked is, found at its remembered device path.
TEST_F(CommandChannel, ScopeTellsApartTwoUnitsWithOneSerialNumber)
{
    // Both units take the default identity and so share the serial number 0x00012AB3.
    auto& first = bed.addUnit();
    auto& second = bed.addUnit();
    EXPECT_EQ(HvVLX730_OpenUSBComm(0x00012AB3), HVVLX730_SERIALNUM_ERR);
    // The second unit goes first, so opening whichever match is found first would fail the frame
    // counts below.
    for (auto* locked : {&second, &first}) {
        vlx::CommandChannelScope scope(listedDevice(*locked));
        EXPECT_EQ(listedSerials(), std::vector<uint32_t>{0x00012AB3});
        ASSERT_EQ(HvVLX730_OpenUSBComm(0x00012AB3), 0);
        ASSERT_GE(send(0x00012AB3, kRcurp), 0);
        EXPECT_TRUE(reply(recv(0x00012AB3)));
        HvVLX730_CloseComm(0x00012AB3);
    }
    // One frame on each unit shows that each pass reached the unit it was scoped to.
    EXPECT_EQ(first.frames(vlxsim::Link::Command).size(), 1u);
    EXPECT_EQ(second.frames(vlxsim::Link::Command).size(), 1u);
}

// The scope goes with the run lock it was tied to, before the lock itself.
TEST(CommandChannelScope, LastsAsLongAsTheRunLock)
{
    struct Lock : vlx::HeldUnitLock {
        explicit Lock(std::optional<vlx::UsbIdentity>& out) : seen(out) {}
        // Records which unit the channel is scoped to at the moment the lock is released.
        ~Lock() override { seen = vlx::commandChannelUnit(); }
        std::optional<vlx::UsbIdentity>& seen;
    };
    // Starts with a value in it, so finding it empty at the end proves that the lock's destructor
    // ran and saw no scope.
    std::optional<vlx::UsbIdentity> seenAtRelease{vlx::UsbIdentity{}};
    const vlx::UsbIdentity unit{0x2e4b, 0x0501, "00012AB3", "/sys/devices/usb1/1-1"};
    // The returned object owns the lock and carries the scope with it. No such device needs to
    // exist, as the test only compares the identity that was stored.
    auto held = vlx::scopeCommandChannelWhileHeld(std::make_unique<Lock>(seenAtRelease), unit);
    ASSERT_TRUE(vlx::commandChannelUnit());
    EXPECT_EQ(vlx::commandChannelUnit()->usbDevice, unit.usbDevice);
    // Destroying the held object must end the scope first and release the lock second; in the
    // reverse order seenAtRelease would still hold the unit.
    held.reset();
    EXPECT_EQ(vlx::commandChannelUnit(), std::nullopt);
    EXPECT_EQ(seenAtRelease, std::nullopt);
    // Without a lock there is nothing to tie a scope to: null comes back and the channel stays
    // unscoped.
    EXPECT_EQ(vlx::scopeCommandChannelWhileHeld(nullptr, unit), nullptr);
    EXPECT_EQ(vlx::commandChannelUnit(), std::nullopt);
}

} // namespace
