#include "log/LogSwitch.h"
#include "log/LogChannel.h"
#include "platform/Clock.h"
#include "platform/ModuleDir.h"
#include "platform/Text.h"
#include "platform/UniqueFd.h"
#include "tests/common/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Joins byte pairs low byte first, so 0x41 0x00 becomes u'A'. An odd byte at the end is dropped.
std::u16string unitsOf(std::span<const uint8_t> bytes)
{
    std::u16string out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) out.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return out;
}

bool allZero(std::span<const uint8_t> bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// A socket bound somewhere else, to see whether anything is (wrongly) sent to it.
class ForeignSocket {
public:
    explicit ForeignSocket(const std::string& path) : m_path(path)
    {
        m_fd.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        EXPECT_EQ(0, ::bind(m_fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr));
    }
    ~ForeignSocket() { ::unlink(m_path.c_str()); }
    int pending() const
    {
        int count = 0;
        uint8_t buf[512];
        while (::recv(m_fd.get(), buf, sizeof buf, MSG_DONTWAIT) >= 0) ++count;
        return count;
    }

private:
    std::string m_path;
    vlx::UniqueFd m_fd;
};

int g_deliveryAttempts = 0;
void countAttempt(void*) { ++g_deliveryAttempts; }

} // namespace

TEST(LogChannel, RecordLayoutOnTheWire)
{
    // The fixed wall time makes the first field of the record predictable.
    vlx::ManualClock clock(0, 1'700'000'123);
    vlx::ScopedClock scoped(clock);
    LogCapture capture;

    EXPECT_EQ(1, LogLine(u"Firmware Write Complete(i=0)", 28));

    const auto datagrams = capture.datagrams();
    ASSERT_EQ(1u, datagrams.size());
    const std::span<const uint8_t> r = datagrams[0];
    // The record has a fixed size: 8 bytes of time, 128 for the program name (offsets 8 to 135)
    // and 160 for the text (136 to 295).
    ASSERT_EQ(296u, r.size());
    int64_t time = 0;
    std::memcpy(&time, r.data(), 8); // little-endian host
    EXPECT_EQ(1'700'000'123, time);
    // The name is 17 UTF-16 units, hence 34 bytes; the rest of its field has to be zero.
    EXPECT_EQ(u"VLX730NANE_Update", unitsOf(r.subspan(8, 34)));
    EXPECT_TRUE(allZero(r.subspan(8 + 34, 136 - 8 - 34)));
    EXPECT_EQ(u"Firmware Write Complete(i=0)", unitsOf(r.subspan(136, 56)));
    EXPECT_TRUE(allZero(r.subspan(136 + 56)));
}

TEST(LogChannel, TextIsCutAt76UnitsAndKeepsUtf16)
{
    LogCapture capture;
    std::u16string longText;
    // 100 units, more than the text field takes. Letters that cycle from A to Z make a cut at the
    // wrong place show up in the comparison.
    for (int i = 0; i < 100; ++i) longText.push_back(static_cast<char16_t>(u'A' + i % 26));
    EXPECT_EQ(1, LogLine(longText.data(), static_cast<int32_t>(longText.size())));
    const std::u16string japanese = u"アップデート中";
    EXPECT_EQ(1, LogLine(japanese.data(), static_cast<int32_t>(japanese.size())));
    // Only `length` units are taken, wherever the text's terminator is.
    EXPECT_EQ(1, LogLine(u"Start and more", 5));

    const auto d = capture.datagrams();
    ASSERT_EQ(3u, d.size());
    // 76 units are 152 bytes, so a text that was cut still leaves 8 zero bytes at the end of the
    // 160-byte field.
    EXPECT_EQ(longText.substr(0, 76), unitsOf(std::span<const uint8_t>(d[0]).subspan(136, 152)));
    EXPECT_TRUE(allZero(std::span<const uint8_t>(d[0]).subspan(136 + 152)));
    EXPECT_EQ(japanese, unitsOf(std::span<const uint8_t>(d[1]).subspan(136, 14)));
    EXPECT_EQ((std::vector<std::string>{vlx::toUtf8(longText.substr(0, 76)), "アップデート中", "Start"}),
              capture.texts());
}

TEST(LogChannel, HexDumpSendsSixteenBytesPerLine)
{
    struct Case {
        int count;
        std::vector<std::string> lines;
    };
    // The number of lines is count / 16 + 1: 26 bytes give two lines, and 16 bytes give a full
    // line followed by an empty one. A count of 0 still sends one empty record. Each byte is
    // followed by a blank, the last one too.
    const std::vector<Case> cases{
        {26, {"00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ", "10 11 12 13 14 15 16 17 18 19 "}},
        {16, {"00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ", ""}},
        {0, {""}},
        {3, {"00 01 02 "}},
    };
    std::vector<uint8_t> bytes(32);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    for (const auto& c : cases) {
        LogCapture capture;
        EXPECT_EQ(1, LogHexDump(bytes.data(), c.count)) << c.count;
        EXPECT_EQ(c.lines, capture.texts()) << c.count;
    }
    LogCapture capture;
    // Bytes from 0x80 up would show sign extension, and the letters pin lower-case digits.
    const uint8_t high[] = {0xff, 0xa0, 0x5c};
    LogHexDump(high, 3);
    EXPECT_EQ(std::vector<std::string>{"ff a0 5c "}, capture.texts());
}

TEST(LogChannel, LoggingOffTouchesNoSocket)
{
    LogCapture capture;
    // Has to follow the capture, which switches logging on.
    g_bLogMonitorFound.store(0);
    g_deliveryAttempts = 0;
    vlxlog::setDeliveryObserver(&countAttempt, nullptr);
    const uint8_t bytes[40] = {};
    // With logging off the calls still report 1; a 0 is kept for a record that was tried and lost.
    EXPECT_EQ(1, LogLine(u"Start", 5));
    EXPECT_EQ(1, LogHexDump(bytes, 40));
    EXPECT_EQ(1, LogLineF("EWAIT Start"));
    vlxlog::setDeliveryObserver(nullptr, nullptr);
    EXPECT_EQ(0, g_deliveryAttempts);
    EXPECT_TRUE(capture.datagrams().empty());
}

TEST(LogChannel, MissingViewerLosesTheRecord)
{
    // Logging stays on but nothing is bound at the path, so each send fails and the caller sees 0.
    LogCapture capture(/*bindSocket=*/false);
    EXPECT_EQ(0, LogLine(u"Start", 5));
    const uint8_t bytes[20] = {};
    EXPECT_EQ(0, LogHexDump(bytes, 20));
}

TEST(LogChannel, FullViewerNeverBlocksTheCaller)
{
    LogCapture capture;
    // Stop the capture from draining: the socket's short queue fills and stays full.
    vlxlog::setDeliveryObserver(nullptr, nullptr);
    int delivered = 0;
    // LogLine returns 1 or 0, so the sum is the number of records delivered. A send that waited
    // for room in the queue would hang the test here.
    for (int i = 0; i < 200; ++i) delivered += LogLine(u"burst", 5);
    EXPECT_GT(delivered, 0);
    EXPECT_LT(delivered, 200);
}

TEST(LogChannel, SymlinkAtTheSocketPathIsNotFollowed)
{
    LogCapture capture(/*bindSocket=*/false);
    const std::string elsewhere = capture.dir() + "/elsewhere";
    ForeignSocket target(elsewhere);
    // The link leads to a live socket, so a sender that followed it would succeed; pending() shows
    // that nothing got through.
    ASSERT_EQ(0, ::symlink(elsewhere.c_str(), capture.socketPath().c_str()));
    EXPECT_EQ(0, LogLine(u"secret", 6));
    EXPECT_EQ(0, target.pending());
}

TEST(LogChannel, SocketOfAnotherUserIsNotUsed)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a socket to another user";
    LogCapture capture(/*bindSocket=*/false);
    ForeignSocket other(capture.socketPath());
    // Only the owner of the path changes. The socket stays bound in this process, so pending() can
    // still tell whether a record arrived.
    ASSERT_EQ(0, ::chown(capture.socketPath().c_str(), 65534, 65534));
    EXPECT_EQ(0, LogLine(u"secret", 6));
    EXPECT_EQ(0, other.pending());
}

TEST(LogChannel, RegularFileAtTheSocketPathIsNotUsed)
{
    LogCapture capture(/*bindSocket=*/false);
    std::ofstream(capture.socketPath()) << "not a socket";
    EXPECT_EQ(0, LogLine(u"Start", 5));
}

TEST(LogChannel, SocketPathFollowsXdgRuntimeDir)
{
    LogCapture capture; // sets XDG_RUNTIME_DIR and restores it afterwards
    EXPECT_EQ(capture.dir() + "/LogMonitor", vlxlog::socketPath());
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ("/tmp/LogMonitor-" + std::to_string(::getuid()), vlxlog::socketPath());
    ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
    // A relative XDG_RUNTIME_DIR counts as not set: the path falls back to /tmp with the user id
    // in the name.
    EXPECT_EQ("/tmp/LogMonitor-" + std::to_string(::getuid()), vlxlog::socketPath());
}

TEST(LogChannel, LogLineFFormatsPrintfStyle)
{
    LogCapture capture;
    LogLineF("HvVLX730_SendComm Error(i=%d rtn=%d)", 2, -7);
    EXPECT_EQ(std::vector<std::string>{"HvVLX730_SendComm Error(i=2 rtn=-7)"}, capture.texts());
}

TEST(LogStartUp, MarkerFileSwitchesLoggingOnAndSendsStart)
{
    LogCapture capture;
    for (const bool marker : {true, false}) {
        char pattern[] = "/tmp/vlx-moddir-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        const std::string dir = pattern;
        // The marker is an empty file; its presence alone switches logging on.
        if (marker) std::ofstream(dir + "/LogMonitor") << "";
        vlx::setModuleDirOverride(vlx::fromUtf8(dir));
        // Cleared in each pass, so a 1 afterwards can only come from LogStartUp. Dropping the
        // captured records likewise keeps the first pass's "Start" out of the second.
        g_bLogMonitorFound.store(0);
        capture.clear();

        LogStartUp();

        EXPECT_EQ(marker ? 1 : 0, g_bLogMonitorFound.load());
        EXPECT_EQ(marker ? std::vector<std::string>{"Start"} : std::vector<std::string>{}, capture.texts());
        vlx::setModuleDirOverride(u"");
        std::filesystem::remove_all(dir);
    }
}
