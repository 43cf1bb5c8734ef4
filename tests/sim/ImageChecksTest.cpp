// The unit's checks of image blocks: every corrupted field is refused with its own STATUS,
// and accepted blocks give back the image.
#include "sim/BlockRequest.h"
#include "platform/Crc16.h"
#include "sim/SimFrame.h"
#include "sim/UnitProtocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using vlxsim::Link;

// Feeds image blocks to a UnitProtocol and checks the STATUS it answers and the image it puts
// together. buildBlockRequest cuts a patterned test image into frames, handle takes each one, and
// statusOf reduces the answer to a short text for comparison. For the refusals a good frame is
// damaged in one place and its checksum usually put right again, so that the check of that one
// field is what answers. A unit keeps its received blocks and try counts between calls, so blocks
// are sent in order and each scenario starts with a fresh unit.
std::vector<uint8_t> testImage(size_t size)
{
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 13 + 1);
    return image;
}

// No reply and an unreadable reply get texts of their own, so neither can be mistaken for a STATUS
// value.
std::string statusOf(const vlxsim::Response& r)
{
    if (!r.reply) return "<silent>";
    auto parsed = vlxsim::parseRequest(*r.reply);
    return parsed ? vlxsim::paramText(*parsed, "STATUS") : "<not a frame>";
}

// Recomputes the frame checksum after a change to the payload.
void fixChecksum(std::vector<uint8_t>& frame)
{
    // The sum covers the payload, from offset 4 up to the two checksum bytes, and is stored low
    // byte first. The payload "RUINF:" adds up to 446, or 0x01BE, and is stored as BE 01.
    uint32_t sum = 0;
    for (size_t i = 4; i + 2 < frame.size(); ++i) sum += frame[i];
    frame[frame.size() - 2] = static_cast<uint8_t>(sum & 0xFF);
    frame[frame.size() - 1] = static_cast<uint8_t>((sum >> 8) & 0xFF);
}

// The block header takes 32 bytes from here, so the block's data starts at kHeader + 32.
constexpr size_t kHeader = 17;   // block header offset in the frame

TEST(Crc16, MatchesTheXmodemCheckValue)
{
    const std::string text = "123456789";
    EXPECT_EQ(vlx::crc16Xmodem({reinterpret_cast<const uint8_t*>(text.data()), text.size()}), 0x31C3);
}

TEST(ImageChecks, AcceptsAWholeImageAndRebuildsIt)
{
    // The sizes sit around the block limit: 1 and 4096 bytes need one block, 4097 needs two, and
    // 12283 needs three with the last one partly filled.
    for (size_t size : {size_t{1}, size_t{4096}, size_t{4097}, size_t{3 * 4096 - 5}}) {
        SCOPED_TRACE(size);
        vlxsim::UnitProtocol unit({});
        const auto image = testImage(size);
        // Rounds up: for 4097 bytes, 8192 / 4096 gives 2, and for 4096 bytes, 8191 / 4096 gives 1.
        const int count = static_cast<int>((size + 4095) / 4096);
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(statusOf(unit.handle(Link::Serial, vlxsim::buildBlockRequest(image, i), {})), "0000-0000");
        EXPECT_TRUE(unit.image().complete());
        // Equality includes the length, so the fill of a short last block must not end up in the
        // image.
        EXPECT_EQ(unit.image().image(), image);
    }
}

TEST(ImageChecks, RefusesEachCorruptionWithItsOwnStatus)
{
    // The last block carries 3996 image bytes and 100 bytes of fill, which the fill case needs.
    const auto image = testImage(3 * 4096 - 100);
    struct Case {
        const char* name;
        int block;                                       // block sent (after the blocks before it)
        std::function<void(std::vector<uint8_t>&)> spoil; // applied before the checksum is fixed
        bool keepChecksum;                               // do not fix the checksum afterwards
        const char* status;
    };
    // Image size and tag are spoiled in block 1, once block 0 has been accepted, and share a
    // status. The crc case changes a data byte and leaves the stored CRC alone.
    const Case cases[] = {
        {"frame checksum", 0, [](auto& f) { f[100] ^= 1; }, true, "0001-0001"},
        {"no DATA parameter", 0, [](auto& f) { f[13] = 'B'; }, false, "0001-0002"},
        {"header constant", 0, [](auto& f) { f[kHeader + 2] = 2; }, false, "0001-0003"},
        {"block number", 1, [](auto& f) { f[kHeader + 4] = 18; }, false, "0001-0004"},
        {"data size", 0, [](auto& f) { f[kHeader + 7] = 0x0F; }, false, "0001-0005"},
        {"position", 1, [](auto& f) { f[kHeader + 10] = 2; }, false, "0001-0006"},
        {"image size", 1, [](auto& f) { f[kHeader + 24] ^= 1; }, false, "0001-0007"},
        {"tag", 1, [](auto& f) { f[kHeader + 12] = 9; }, false, "0001-0007"},
        {"crc", 0, [](auto& f) { f[kHeader + 32 + 5] ^= 0x40; }, false, "0001-0008"},
        {"fill", 2,
         [](auto& f) {
             // The last byte before the frame checksum is fill. The block's CRC is worked out
             // again and stored low byte first, otherwise the damage would also be a CRC error and
             // the fill check would not be what is tested.
             f.end()[-3] = 0;
             const uint16_t crc = vlx::crc16Xmodem({f.data() + kHeader + 32, 4096});
             f[kHeader + 8] = static_cast<uint8_t>(crc & 0xFF);
             f[kHeader + 9] = static_cast<uint8_t>(crc >> 8);
         },
         false, "0001-0009"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vlxsim::UnitProtocol unit({});
        for (int i = 0; i < c.block; ++i)
            ASSERT_EQ(statusOf(unit.handle(Link::Serial, vlxsim::buildBlockRequest(image, i), {})), "0000-0000");
        auto frame = vlxsim::buildBlockRequest(image, c.block);
        c.spoil(frame);
        if (!c.keepChecksum) fixChecksum(frame);
        EXPECT_EQ(statusOf(unit.handle(Link::Serial, frame, {})), c.status);
        // The blocks sent before it were accepted, so the spoiled one is the only refusal.
        EXPECT_EQ(unit.blocksRejected(), 1);
        // The same block sent correctly is still accepted.
        EXPECT_EQ(statusOf(unit.handle(Link::Serial, vlxsim::buildBlockRequest(image, c.block), {})), "0000-0000");
    }
}

TEST(ImageChecks, BlockKnobsCountTriesPerBlock)
{
    const auto image = testImage(2 * 4096);
    vlxsim::Knobs knobs;
    // Keys are block and try, with tries counted from 1. Block 0 is met with silence, then a
    // refusal, then acceptance, so a try that got no answer counts too.
    knobs.silentBlocks = {{0, 1}};
    knobs.rejectedBlocks = {{{0, 2}, "0001-0002"}, {{1, 1}, "0003-0004"}};
    vlxsim::UnitProtocol unit({});
    auto send = [&](int i) { return statusOf(unit.handle(Link::Serial, vlxsim::buildBlockRequest(image, i), knobs)); };
    EXPECT_EQ(send(0), "<silent>");
    EXPECT_EQ(send(0), "0001-0002");
    EXPECT_EQ(send(0), "0000-0000");
    EXPECT_EQ(send(1), "0003-0004");
    EXPECT_EQ(send(1), "0000-0000");
    EXPECT_EQ(unit.image().image(), image);
}

} // namespace
