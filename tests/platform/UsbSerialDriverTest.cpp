// The USB-serial driver against the virtual unit: real libudev enumeration, real termios,
// real PTYs (run under umockdev-wrapper).
#include "platform/FileUnitLocks.h"
#include "platform/Hv730UsbSerialEx.h"
#include "platform/TtyPort.h"
#include "platform/UdevScan.h"
#include "platform/UsbTtyResolver.h"
#include "sim/BlockRequest.h"
#include "sim/SimFrame.h"
#include "sim/VirtualUnit.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>
#include <set>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Four hex digits on each side of the hyphen, the same pair the tests below spell as 0x2e4b and
// 0x0501 in a UsbIdentity.
const char16_t* const kUnitId = u"2e4b-0501";

// Turns the driver's 256-entry table into port numbers: entry k stands for port k + 1, so ttyACM0
// is port 1. The call has a lasting effect as well: it renews the listing that later opens and
// ListedDevice go by.
std::set<int> checkPort(const char16_t* id = kUnitId)
{
    std::array<uint8_t, 256> table{};
    EXPECT_EQ(Hv730UsbSerialEx_CheckPort(id, table.data()), 0);
    std::set<int> ports;
    for (int k = 0; k < 256; ++k)
        if (table[static_cast<size_t>(k)]) ports.insert(k + 1);
    return ports;
}

// Byte i is (7i + 3) mod 256, so the image starts 3, 10, 17. As 7 is odd, a run of 256 bytes holds
// every byte value once, including the line feeds and control characters a tty in text mode would
// alter.
std::vector<uint8_t> testImage(size_t size)
{
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>((i * 7 + 3) & 0xFF);
    return image;
}

// A reply that does not parse gives a text no status can equal, so the comparison fails and shows
// why.
std::string statusOf(const std::vector<uint8_t>& reply)
{
    auto parsed = vlxsim::parseRequest(reply);
    return parsed ? vlxsim::paramText(*parsed, "STATUS") : "<not a frame>";
}

// Reads the way the block exchange does: up to five reads, 100 ms apart while empty.
std::vector<uint8_t> readReply(uint32_t handle, int32_t size = 64)
{
    std::vector<uint8_t> buf(static_cast<size_t>(size));
    // Five empty reads mean at least 500 ms of sleeping before the reply is given up.
    for (int z = 0; z < 5; ++z) {
        int32_t n = Hv730UsbSerialEx_ReadComm(handle, buf.data(), size);
        // An error ends the polling at once and looks the same to the caller as silence: an empty
        // reply.
        if (n < 0) return {};
        // The first read that brings anything is taken as the whole reply. Nothing is gathered
        // here, so a driver that handed out half a frame would show up as a parse failure in the
        // tests.
        if (n > 0) return {buf.begin(), buf.begin() + n};
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

// Fixture for tests that talk to a unit: each test gets its own bed, adds its units to it, then
// uses open() and exchange().
class UsbSerialDriver : public ::testing::Test {
protected:
    vlxsim::TestBed bed;

    // Lists the ports first, as discovery does: a listed port names the unit listed under it.
    uint32_t open(int port)
    {
        // Without this the port could still name a unit listed by an earlier test, since the
        // listing belongs to the process and outlives a bed.
        checkPort();
        uint32_t handle = 0;
        EXPECT_EQ(Hv730UsbSerialEx_OpenComm(static_cast<uint16_t>(port), 5120, 5120, 19200, &handle), 0);
        Hv730UsbSerialEx_FlushComm(handle, 0);
        Hv730UsbSerialEx_FlushComm(handle, 1);
        return handle;
    }
    // One request and its reply. The write has to take the whole request in a single call; a short
    // count fails the test, but the reply is still read.
    std::vector<uint8_t> exchange(uint32_t handle, const std::vector<uint8_t>& request)
    {
        EXPECT_EQ(Hv730UsbSerialEx_WriteComm(handle, request.data(), static_cast<int32_t>(request.size())),
                  static_cast<int32_t>(request.size()));
        return readReply(handle);
    }
};

// Each case builds a fresh bed and compares the listed ports with the tty numbers plus one.
TEST(UsbSerialEnumeration, FindsUnitsOnInterfaceZeroOnly)
{
    struct Case {
        const char* name;
        // With {0, 2} the first unit takes ttyACM0 and, for its command tty, ttyACM1; the second
        // one starts at ttyACM2. Only ports 1 and 3 may be listed, as the command ttys are not on
        // interface 0.
        std::vector<int> unitTtys;   // interface-00 tty per unit (command tty: next free)
        int foreignTty;              // -1: none
        std::set<int> ports;
    };
    const Case cases[] = {
        {"no unit", {}, -1, {}},
        {"one unit", {0}, -1, {1}},
        {"two units", {0, 2}, -1, {1, 3}},
        {"foreign device only", {}, 0, {}},
        {"unit beside a foreign device", {3}, 0, {4}},
        {"ttyACM255 is port 256", {255}, -1, {256}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vlxsim::TestBed bed;
        if (c.foreignTty >= 0) bed.addForeignDevice(0x0403, 0x6001, c.foreignTty);
        // Counts up so that no two units of a case share a serial number.
        uint32_t serial = 0x100;
        for (int tty : c.unitTtys)
            bed.addUnit(vlxsim::identityWith([&](vlxsim::UnitIdentity& u) {
                u.serial = serial++;
                u.serialTty = tty;
            }));
        EXPECT_EQ(checkPort(), c.ports);
    }
}

// A port number stands for the unit listed under it, not for whatever sits at its ttyACM name.
TEST(UsbSerialPortIdentity, OpensOnlyTheListedUnit)
{
    // Closes a successful open at once, otherwise the next attempt on the same port would be
    // refused as busy.
    auto openResult = [](int port) {
        uint32_t handle = 0;
        const int32_t rc = Hv730UsbSerialEx_OpenComm(static_cast<uint16_t>(port), 5120, 5120, 19200, &handle);
        if (rc == 0) Hv730UsbSerialEx_CloseComm(handle);
        return rc;
    };
    {
        vlxsim::TestBed bed;
        auto& unit = bed.addUnit();
        EXPECT_EQ(checkPort(), std::set<int>{1});
        EXPECT_EQ(openResult(1), 0);
        unit.unplug();   // its node stays, but the unit is off USB
        EXPECT_EQ(openResult(1), HV730_ERR_OPEN);
        unit.replug();
        // No new check is made after the replug: the listing still names this unit, and it can be
        // found again.
        EXPECT_EQ(openResult(1), 0);
    }
    {
        // Another unit now sits at ttyACM0: port 1 still names the first one until a new check.
        vlxsim::TestBed bed;
        auto& other = bed.addUnit(vlxsim::identityWith([](vlxsim::UnitIdentity& u) { u.serial = 0x00012AB4; }));
        EXPECT_EQ(openResult(1), HV730_ERR_OPEN);
        // The refusal comes from comparing identities, before the other unit's tty is touched.
        EXPECT_EQ(other.counters().serialOpens, 0);
        EXPECT_EQ(checkPort(), std::set<int>{1});
        EXPECT_EQ(openResult(1), 0);
    }
}

// A unit's tty is resolved from the ttys of the devices that can carry its identity alone,
// and that gives what resolving among all ttys gives: at its path, after a move, or nowhere.
TEST(UsbSerialPortIdentity, ScopedScanResolvesLikeAFullScan)
{
    // The foreign device takes ttyACM0, so the units' tty numbers do not start at zero and the
    // scans have something to leave out.
    vlxsim::TestBed bed;
    bed.addForeignDevice(0x0403, 0x6001, 0);
    for (uint32_t serial : {0x00012AB3u, 0x00012AB4u, 0x00012AB5u})
        bed.addUnit(vlxsim::identityWith([&](vlxsim::UnitIdentity& u) { u.serial = serial; }));
    const auto all = vlx::scanUsbTtys();
    ASSERT_TRUE(all);
    const auto listed = vlx::findUsbTty(*all, {0x2e4b, 0x0501, "00012AB4", ""}, 0);
    ASSERT_TRUE(listed);
    // Carries the unit's USB device path as well, which the cases below combine with right and
    // wrong serial numbers.
    const vlx::UsbIdentity atPath = vlx::identityOf(*listed);

    struct Case {
        const char* what;
        vlx::UsbIdentity id;
        // 2 is one unit's pair, the serial and the command tty; 0 means no device can carry the
        // identity. The foreign tty and the other two units must not be counted.
        size_t ttysRead;   // how many ttys the scoped scan gives
    };
    const Case cases[] = {
        {"unit at its remembered path", atPath, 2},
        {"unit that moved: found by its serial number", {0x2e4b, 0x0501, "00012AB4", "/sys/devices/elsewhere/1-9"}, 2},
        {"serial number nobody claims", {0x2e4b, 0x0501, "0000FFFF", atPath.usbDevice}, 0},
        {"another product at the path", {0x2e4b, 0x0502, "00012AB4", atPath.usbDevice}, 0},
        {"no serial number: only at its path", {0x2e4b, 0x0501, "", atPath.usbDevice}, 2},
        {"no serial number, nothing at the path", {0x2e4b, 0x0501, "", "/sys/devices/elsewhere/1-9"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The count is the same for both interfaces, because the scan gives both ttys of a
        // matching device and findUsbTty then picks the one asked for.
        for (int interfaceNumber : {0, 2}) {
            const auto scoped = vlx::scanUsbTtysOf(c.id, interfaceNumber);
            ASSERT_TRUE(scoped);
            EXPECT_EQ(scoped->size(), c.ttysRead);
            const auto fromScoped = vlx::findUsbTty(*scoped, c.id, interfaceNumber);
            const auto fromAll = vlx::findUsbTty(*all, c.id, interfaceNumber);
            // Compares device nodes; finding nothing in both lists counts as agreement too.
            EXPECT_EQ(fromScoped ? fromScoped->devNode : "", fromAll ? fromAll->devNode : "");
        }
    }
}

// The check after the open: when another device takes the unit's tty between the resolving
// scan and the open, the tty is closed again instead of handed out.
TEST(UsbSerialPortIdentity, TtyThatChangesHandsBeforeTheOpenIsNotUsed)
{
    vlxsim::TestBed bed;
    bed.addUnit();
    const auto all = vlx::scanUsbTtys();
    ASSERT_TRUE(all);
    const auto listed = vlx::findUsbTty(*all, {0x2e4b, 0x0501, "00012AB3", ""}, 0);
    ASSERT_TRUE(listed);
    const vlx::UsbIdentity id = vlx::identityOf(*listed);
    // The device behind the tty becomes another one: a unit with another serial number.
    const auto becomeDevice = [&](const char* serial) {
        // Rewrites the serial attribute in the bed's device tree and leaves node and path alone,
        // so only a new scan can notice the change. The temporary stream closes at the end of the
        // statement, which puts the text in the file before anyone scans.
        std::ofstream(bed.rootDir() + id.usbDevice + "/serial") << serial;
    };

    const char* takeOverBy = "00012AB4";
    int looks = 0;
    // Stands in for the caller's way of picking a tty. It resolves first and swaps the device
    // afterwards, so the first call still returns the node while a later call sees the new owner.
    const auto locate = [&](const std::vector<vlx::UsbTty>& ttys) -> std::optional<std::string> {
        const auto t = vlx::findUsbTty(ttys, id, 0);
        // The counter goes up on every call, but the swap happens on the first one only, and not
        // at all once takeOverBy is null.
        if (++looks == 1 && takeOverBy) becomeDevice(takeOverBy);   // after it was resolved, before the open
        return t ? std::optional<std::string>(t->devNode) : std::nullopt;
    };
    std::unique_ptr<vlx::TtyPort> port;
    // The first look gives a node and the open goes ahead; the second look finds serial 00012AB4
    // where 00012AB3 is wanted, so the result is NotFound and no port is handed out.
    EXPECT_EQ(vlx::openLocatedTty(id, 0, locate, 19200, port), vlx::TtyPort::Status::NotFound);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(looks, 2);   // refused by the check after the open, not by the open

    becomeDevice("00012AB3");
    // Control run with the swap switched off and the right serial number back in place: the same
    // steps must now succeed.
    takeOverBy = nullptr;
    looks = 0;
    EXPECT_EQ(vlx::openLocatedTty(id, 0, locate, 19200, port), vlx::TtyPort::Status::Ok);
    EXPECT_NE(port, nullptr);
    // The second look is taken on a good open as well, not just when something went wrong.
    EXPECT_EQ(looks, 2);
}

// The run lock takes its identity from the listing the opens follow, not from a later scan:
// between the two, the ttyACM number can pass to another device.
TEST(UsbSerialPortIdentity, RunLockNamesTheListedUnit)
{
    {
        // This bed goes away at the end of the block, but the listing made by checkPort stays and
        // still names its unit.
        vlxsim::TestBed bed;
        bed.addUnit();
        EXPECT_EQ(checkPort(), std::set<int>{1});
    }
    vlxsim::TestBed bed;
    bed.addUnit(vlxsim::identityWith([](vlxsim::UnitIdentity& u) { u.serial = 0x00012AB4; }));
    const auto listed = Hv730UsbSerialEx_ListedDevice(1);
    ASSERT_TRUE(listed);
    // The unit now at ttyACM0 is 00012AB4; the listing has not been renewed, so port 1 keeps the
    // first unit's serial number.
    EXPECT_EQ(listed->serial, "00012AB3");
    EXPECT_EQ(listed->vendorId, 0x2e4b);
    vlx::FileUnitLocks locks;
    // The lock must follow the listing as well. Taken from a fresh scan it would be 00012AB4, and
    // the run would lock a different unit from the one its opens accept.
    EXPECT_EQ(locks.identityOfPort(1), "00012AB3");
    // A port never listed is what a scan finds now: the new unit's command tty.
    EXPECT_EQ(Hv730UsbSerialEx_ListedDevice(2), std::nullopt);
    EXPECT_EQ(locks.identityOfPort(2), "00012AB4");
    // 0 and 257 lie just outside the valid ports 1 to 256 and give no device rather than an error.
    EXPECT_EQ(Hv730UsbSerialEx_ListedDevice(0), std::nullopt);
    EXPECT_EQ(Hv730UsbSerialEx_ListedDevice(257), std::nullopt);

    // A new check replaces the old entry, and lock identity and opens move on to the new unit
    // together.
    EXPECT_EQ(checkPort(), std::set<int>{1});
    EXPECT_EQ(locks.identityOfPort(1), "00012AB4");
}

// Each id breaks the form of four hex digits, hyphen, four hex digits in one way: nothing at all,
// no hyphen, a digit short, a digit over, a letter that is not hex, a wrong separator. Null
// pointers get the same error.
TEST(UsbSerialEnumeration, RejectsMalformedDeviceIds)
{
    std::array<uint8_t, 256> table{};
    for (const char16_t* id : {u"", u"2e4b0501", u"2e4b-050", u"2e4b-05011", u"zz4b-0501", u"2e4b_0501"})
        EXPECT_EQ(Hv730UsbSerialEx_CheckPort(id, table.data()), HV730_ERR_ARGUMENT);
    EXPECT_EQ(Hv730UsbSerialEx_CheckPort(kUnitId, nullptr), HV730_ERR_ARGUMENT);
    EXPECT_EQ(Hv730UsbSerialEx_CheckPort(nullptr, table.data()), HV730_ERR_ARGUMENT);
}

// A device node this user may not open (a user outside the group that owns it) is told
// apart from one that is not there, so that discovery can say why a unit cannot be used.
TEST(TtyPortOpen, NoRightsIsToldApartFromMissing)
{
    // A writable array, because mkdtemp puts the real name in place of the X characters.
    char folder[] = "/tmp/vlx-tty-rights-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    // mkdtemp makes the folder 0700. The child may run as another user and must be able to search
    // it, or the missing node would look like one without rights.
    ASSERT_EQ(::chmod(folder, 0755), 0);
    const std::string node = std::string(folder) + "/ttyACM0";
    // A plain file is enough here: the open is refused for lack of rights before it matters
    // whether the node is a tty.
    const int fd = ::open(node.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0660);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Without root the test owns the file, so its own rights have to go. As root, mode 0660
    // already shuts out the user the child turns into.
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(node.c_str(), 0), 0);
    }

    // The user switch cannot be undone, so it happens in a child and the test process keeps its
    // rights.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code and leaves by _exit, which skips the test
    // framework's exit handlers. Groups and group id are dropped before the user id, since a
    // process that is no longer root may not change them.
    if (child == 0) {
        // As root, become a user outside every group first; root itself may open anything.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                                 ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(3);
        std::unique_ptr<vlx::TtyPort> port;
        if (vlx::TtyPort::open(node, 19200, port) != vlx::TtyPort::Status::NoAccess) ::_exit(1);
        if (vlx::TtyPort::open(node + "-missing", 19200, port) != vlx::TtyPort::Status::NotFound) ::_exit(2);
        ::_exit(0);
    }
    int status = 0;
    // Waits before the clean-up below, as the child still needs the node.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::unlink(node.c_str());
    ::rmdir(folder);
    // A child killed by a signal has no exit code to judge.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no rights not reported, 2: a missing node not reported, 3: no user switch";
}

TEST_F(UsbSerialDriver, OpensExclusivelyAndReportsMissingPorts)
{
    auto& unit = bed.addUnit();
    uint32_t first = open(unit.serialPort());
    uint32_t second = 0;
    // The port is busy while the first handle is open; closing that handle is all it takes for the
    // same call to succeed below.
    EXPECT_EQ(Hv730UsbSerialEx_OpenComm(static_cast<uint16_t>(unit.serialPort()), 5120, 5120, 19200, &second),
              HV730_ERR_BUSY);
    EXPECT_EQ(Hv730UsbSerialEx_CloseComm(first), 0);
    EXPECT_EQ(Hv730UsbSerialEx_OpenComm(static_cast<uint16_t>(unit.serialPort()), 5120, 5120, 19200, &second), 0);
    Hv730UsbSerialEx_CloseComm(second);

    uint32_t h = 0;
    // Port 200 is within range but has no unit, so it is an open error; 0 and 257 are outside 1 to
    // 256 and count as bad arguments.
    EXPECT_EQ(Hv730UsbSerialEx_OpenComm(200, 5120, 5120, 19200, &h), HV730_ERR_OPEN);
    EXPECT_EQ(Hv730UsbSerialEx_OpenComm(0, 5120, 5120, 19200, &h), HV730_ERR_ARGUMENT);
    EXPECT_EQ(Hv730UsbSerialEx_OpenComm(257, 5120, 5120, 19200, &h), HV730_ERR_ARGUMENT);
    uint8_t b[4];
    // The later open and close of the same port must not bring the old handle back to life.
    EXPECT_EQ(Hv730UsbSerialEx_ReadComm(first, b, 4), HV730_ERR_HANDLE);   // closed handle
    EXPECT_EQ(Hv730UsbSerialEx_WriteComm(first, b, 4), HV730_ERR_HANDLE);
}

TEST_F(UsbSerialDriver, CarriesWholeBlockFramesAndTheUnitReassemblesTheImage)
{
    auto& unit = bed.addUnit();
    // 4196 bytes make one full block of 4096 and a second one with 100 bytes left.
    const auto image = testImage(4096 + 100);
    uint32_t h = open(unit.serialPort());
    for (int i = 0; i < 2; ++i) {
        auto request = vlxsim::buildBlockRequest(image, i);
        // The frame does not shrink for the last block: with 100 image bytes left it is still 4147
        // bytes long.
        ASSERT_EQ(request.size(), 4147u);
        EXPECT_EQ(statusOf(exchange(h, request)), "0000-0000") << "block " << i;
    }
    Hv730UsbSerialEx_CloseComm(h);
    auto frames = unit.frames(vlxsim::Link::Serial);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].bytes, vlxsim::buildBlockRequest(image, 1));   // byte for byte, no tty mangling
    EXPECT_TRUE(unit.imageComplete());
    // Equality covers the length too, so the unit must end up with 4196 bytes, not two full
    // blocks.
    EXPECT_EQ(unit.image(), image);
}

// readReply stops at the first read that brings data, so joining the pieces is the driver's job,
// and this test holds it to that.
TEST_F(UsbSerialDriver, ReturnsAWholeReplyHoweverItArrives)
{
    struct Case {
        const char* name;
        int latencyMs, pieces, gapMs;
    };
    // With 3 pieces 40 ms apart the last one comes 80 ms after the first; with 30 pieces 2 ms
    // apart it is 58 ms. A read that returned at the first gap would give half a frame.
    const Case cases[] = {
        {"at once", 0, 1, 0},
        {"after 60 ms", 60, 1, 0},
        {"in 3 pieces 40 ms apart", 0, 3, 40},
        {"in 30 pieces 2 ms apart", 10, 30, 2},
    };
    auto& unit = bed.addUnit();
    const std::vector<uint8_t> ruinf{'T', '2', 6, 0, 'R', 'U', 'I', 'N', 'F', ':', 0xBE, 0x01};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unit.editKnobs([&](vlxsim::Knobs& k) {
            k.replyLatencyMs = c.latencyMs;
            k.replyPieces = c.pieces;
            k.pieceGapMs = c.gapMs;
        });
        uint32_t h = open(unit.serialPort());
        auto reply = exchange(h, ruinf);
        // Closed before the assertion below, which leaves the test when it fails and would
        // otherwise leave the port open.
        Hv730UsbSerialEx_CloseComm(h);
        auto parsed = vlxsim::parseRequest(reply);
        ASSERT_TRUE(parsed) << "half a frame: " << reply.size() << " bytes";
        EXPECT_EQ(vlxsim::paramText(*parsed, "SER"), "00012AB3");
    }
}

TEST_F(UsbSerialDriver, StrayBytesComeBackAsTheyAre)
{
    auto& unit = bed.addUnit({}, vlxsim::knobsWith([](vlxsim::Knobs& k) { k.garbage = "\x01\x02xyz"; k.garbageOnly = true; }));
    uint32_t h = open(unit.serialPort());
    const std::vector<uint8_t> ruinf{'T', '2', 6, 0, 'R', 'U', 'I', 'N', 'F', ':', 0xBE, 0x01};
    // The driver does not look for frames: five stray bytes arrive as five bytes, and telling them
    // from a reply is up to the caller.
    EXPECT_EQ(exchange(h, ruinf), (std::vector<uint8_t>{1, 2, 'x', 'y', 'z'}));
    Hv730UsbSerialEx_CloseComm(h);
}

// The first read after a write waits for the reply to begin; how long each read takes is a
// figure of vlx_bench_link.
TEST_F(UsbSerialDriver, SilentUnitCostsOneShortWaitAfterTheWriteOnly)
{
    auto& unit = bed.addUnit({}, vlxsim::knobsWith([](vlxsim::Knobs& k) { k.silent = {"RUINF"}; }));
    uint32_t h = open(unit.serialPort());
    const std::vector<uint8_t> ruinf{'T', '2', 6, 0, 'R', 'U', 'I', 'N', 'F', ':', 0xBE, 0x01};
    ASSERT_EQ(Hv730UsbSerialEx_WriteComm(h, ruinf.data(), 12), 12);
    uint8_t buf[64];
    const auto t0 = SteadyClock::now();
    EXPECT_EQ(Hv730UsbSerialEx_ReadComm(h, buf, 64), 0);
    EXPECT_GE(SteadyClock::now() - t0, 90ms);
    EXPECT_EQ(Hv730UsbSerialEx_ReadComm(h, buf, 64), 0);
    Hv730UsbSerialEx_CloseComm(h);
}

TEST_F(UsbSerialDriver, UnitThatGoesAwayGivesErrorsNotHangs)
{
    // The unit still answers block 0 and then drops off, in the middle of a transfer of three
    // blocks.
    auto& unit = bed.addUnit({}, vlxsim::knobsWith([](vlxsim::Knobs& k) { k.unplugAfterBlock = 0; }));
    const auto image = testImage(3 * 4096);
    uint32_t h = open(unit.serialPort());
    EXPECT_EQ(statusOf(exchange(h, vlxsim::buildBlockRequest(image, 0))), "0000-0000");
    // The reply can arrive before the unit is gone, so its absence is polled for, up to 500 ms.
    for (int i = 0; i < 50 && unit.present(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(unit.present());

    auto t0 = SteadyClock::now();
    auto block = vlxsim::buildBlockRequest(image, 1);
    int32_t w = Hv730UsbSerialEx_WriteComm(h, block.data(), static_cast<int32_t>(block.size()));
    uint8_t buf[64];
    int32_t r = Hv730UsbSerialEx_ReadComm(h, buf, 64);
    // The loss may show in the write or only in the read that follows; one error of the two is
    // enough.
    EXPECT_TRUE(w < 0 || r < 0) << "write " << w << " read " << r;
    EXPECT_LE(SteadyClock::now() - t0, 500ms);
    Hv730UsbSerialEx_CloseComm(h);

    uint32_t again = 0;
    // While away its node opens nothing that is a tty.
    EXPECT_LT(Hv730UsbSerialEx_OpenComm(static_cast<uint16_t>(unit.serialPort()), 5120, 5120, 19200, &again), 0);
    EXPECT_EQ(checkPort(), std::set<int>{});
    unit.replug();
    // After the replug the unit is listed under its old port number again.
    EXPECT_EQ(checkPort(), std::set<int>{unit.serialPort()});
}

TEST_F(UsbSerialDriver, RestartTakesTheUnitAwayAndBringsTheNewVersion)
{
    // The unit goes down 10 ms after the restart request and stays away for 200 ms, long enough to
    // try an open in between.
    auto& unit = bed.addUnit(vlxsim::identityWith([](vlxsim::UnitIdentity& u) { u.version = "1.00"; u.versionAfterRestart = "2.00"; }), vlxsim::knobsWith([](vlxsim::Knobs& k) { k.restartDownMs = 200; k.restartDelayMs = 10; }));
    const std::vector<uint8_t> restart{'T', '2', 0x14, 0, 'E', 'I', 'N', 'I', 'T', ':', 'M', 'O', 'D',
                                       'E', '=', 7,    0, 'R', 'E', 'S', 'T', 'A', 'R', 'T', 0x41, 0x05};
    uint32_t h = open(unit.serialPort());
    EXPECT_EQ(statusOf(exchange(h, restart)), "0000-0000");
    Hv730UsbSerialEx_CloseComm(h);
    // 60 ms lands inside the time away, which runs from roughly 10 to 210 ms after the request.
    std::this_thread::sleep_for(60ms);
    uint32_t again = 0;
    EXPECT_LT(Hv730UsbSerialEx_OpenComm(static_cast<uint16_t>(unit.serialPort()), 5120, 5120, 19200, &again), 0);
    // Waits up to a second for the unit to come back, well beyond the 200 ms it needs.
    for (int i = 0; i < 100 && !unit.present(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(unit.currentVersion(), "2.00");
    EXPECT_EQ(unit.counters().restarts, 1);

    // The old handle was closed before the restart, so the version is asked for over a new one,
    // after a new listing.
    h = open(unit.serialPort());
    const std::vector<uint8_t> ruinf{'T', '2', 6, 0, 'R', 'U', 'I', 'N', 'F', ':', 0xBE, 0x01};
    auto parsed = vlxsim::parseRequest(exchange(h, ruinf));
    Hv730UsbSerialEx_CloseComm(h);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(vlxsim::paramText(*parsed, "FWV"), "V:2.00");
}

} // namespace
