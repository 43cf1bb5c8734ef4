/*
 * Runs SendFirmwareImage() against a fake USB-serial library and a manual clock, and checks the
 * frames written, the log, the message boxes, the progress counters and the result code. The
 * fixture publishes its dialog through g_pMainDlg, and the transfer takes the image and tags from
 * there. The image file has to be written and loaded into the dialog before a transfer starts.
 * Tests that run several transfers create a new fake for each, so that call counts and scripted
 * replies start afresh, while the log and the clock are shared and need clearing or a difference.
 */
#include "ExchangeFixture.h"
#include "app/VLX730NANEFirmUpdateDlg.h"
#include "platform/ModuleDir.h"
#include "platform/Text.h"
#include "platform/Crc16.h"
#include "app/UpdateSteps.h"
#include "transfer/SerialRequests.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// The dialog the transfer reads its inputs from, and a program folder holding the image.
class FirmwareImage : public ExchangeTest {
protected:
    FirmwareImage()
    {
        // mkdtemp() replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/vlx-img-XXXXXX";
        EXPECT_NE(nullptr, ::mkdtemp(pattern));
        m_dir = pattern;
        // The dialog is given a bare file name, so the program folder has to point at the scratch
        // folder for the image to be found.
        vlx::setModuleDirOverride(vlx::fromUtf8(m_dir));
        dlg.m_strFirmFile = u"image.bin";
        // The tags probe the header's number types: 0x8000 does not fit a signed 16-bit field, and
        // -2 must keep its sign.
        dlg.m_nTagN = 0x11;
        dlg.m_nTagX = 0x8000;
        dlg.m_nTagY = -2;
        g_pMainDlg = &dlg;
        // The default answer for a test that scripts nothing else; queued replies are used up
        // before it.
        usb.replyAlways(accepted);
    }
    ~FirmwareImage() override
    {
        // Cleared in the destructor body because dlg, a member, is destroyed right after it and
        // the global would dangle.
        g_pMainDlg = nullptr;
        vlx::setModuleDirOverride(u"");
        std::filesystem::remove_all(m_dir);
    }
    std::vector<uint8_t> writeImage(size_t size)
    {
        std::vector<uint8_t> image(size);
        // i * 7 repeats every 256 bytes, so i / 4096 is what makes blocks differ: block 0 starts
        // with 0, block 1 with 1. A block sent from the wrong offset is thus noticed.
        for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 4096);
        // The temporary stream closes at the end of this statement, so loadImage() reads the
        // complete file.
        std::ofstream(m_dir + "/image.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(size));
        loadImage();
        return image;
    }
    // What a press does before its run: the image is read once, and sent from memory.
    void loadImage() { dlg.UseFirmwareImage(dlg.ReadFirmwareImage()); }
    // Log lines of one try that wrote the block and waited `emptyReads` reads in vain.
    static std::vector<std::string> noReplyTry(int i)
    {
        std::vector<std::string> lines{"HvVLX730_SendComm Success(i=" + std::to_string(i) + ")"};
        // One try gives up after five empty reads, z = 0 to 4; tests that script a missing reply
        // queue five empty reads for that reason.
        for (int z = 0; z < 5; ++z) lines.push_back("HvVLX730_RecvComm Wait(z=" + std::to_string(z) + ")");
        lines.push_back("HvVLX730_RecvComm Error(i=" + std::to_string(i) + " rtn=0)");
        return lines;
    }

    const std::vector<uint8_t> accepted = fakeReply("EFIRM", {{"STATUS", "0-0"}});
    // The transfer logs this status as rtn=1002 and tries the block again.
    const std::vector<uint8_t> rejected = fakeReply("EFIRM", {{"STATUS", "1-2"}});
    std::string m_dir;
    CVLX730NANEFirmUpdateDlg dlg;
};

using Header = BlockHeader;

TEST_F(FirmwareImage, BlockHeadersAndData)
{
    struct Case {
        size_t size;
        // The expected Position field of each block: 1 for the first, 0 for a middle one, 2 for
        // the last. A lone block counts as first. The list's length is also the expected block
        // count, e.g. 12188 bytes make three blocks.
        std::vector<uint16_t> positions;
    };
    for (const Case& c : {Case{4096, {1}}, Case{4097, {1, 2}}, Case{3 * 4096 - 100, {1, 0, 2}}, Case{10, {1}}}) {
        FakeUsbSerial fresh;
        fresh.replyAlways(accepted);
        log.clear();
        const auto image = writeImage(c.size);

        EXPECT_EQ(0, SendFirmwareImage()) << c.size;

        const auto frames = fresh.written();
        ASSERT_EQ(c.positions.size(), frames.size()) << c.size;
        EXPECT_EQ(static_cast<int32_t>(c.size), dlg.m_nFirmSize.load());
        EXPECT_EQ(static_cast<int32_t>(c.positions.size()), dlg.m_nBlockCount.load());
        // Holds the zero-based index of the last accepted block, not a count: two blocks end at 1.
        EXPECT_EQ(static_cast<int32_t>(c.positions.size()) - 1, dlg.m_nBlockDone.load());
        std::vector<std::string> expectedLog{"Firmware Send Therad Start"};
        for (size_t i = 0; i < frames.size(); ++i) {
            const std::span<const uint8_t> frame = frames[i];
            // Every frame has the full length, 4096 data bytes and 51 others, even when the image
            // fills just part of the block.
            ASSERT_EQ(4147u, frame.size());
            const auto header = frame.subspan(BlockRequest::kHeaderOffset, Header::kSize);
            const auto data = frame.subspan(BlockRequest::kDataOffset, 4096);
            EXPECT_EQ(1, Header::Format::read(header));
            EXPECT_EQ(1, Header::Count::read(header));
            // Numbering starts at 16, so three blocks are 16, 17 and 18.
            EXPECT_EQ(16 + i, Header::BlockNumber::read(header));
            // A short last block still reports 4096, and the checksum below covers its padding
            // too; the real length is told by ImageSize.
            EXPECT_EQ(4096, Header::DataSize::read(header));
            EXPECT_EQ(vlx::crc16Xmodem(data), Header::Crc::read(header));
            EXPECT_EQ(c.positions[i], Header::Position::read(header)) << c.size << " block " << i;
            EXPECT_EQ(0x11, Header::TagN::read(header));
            EXPECT_EQ(-2, Header::TagY::read(header));
            EXPECT_EQ(0x8000, Header::TagX::read(header));
            EXPECT_EQ(static_cast<int32_t>(c.size), Header::ImageSize::read(header));
            EXPECT_EQ(0u, Header::Reserved::read(header));
            // The block's image bytes, then 0xFF up to 4096.
            const size_t begin = i * 4096;
            // For 4097 bytes, block 1 begins at 4096 and holds min(4096, 1) = 1 image byte,
            // followed by 4095 bytes of 0xFF.
            const size_t n = std::min<size_t>(4096, c.size - begin);
            EXPECT_TRUE(std::equal(data.begin(), data.begin() + static_cast<ptrdiff_t>(n), image.begin() + static_cast<ptrdiff_t>(begin)));
            EXPECT_TRUE(std::all_of(data.begin() + static_cast<ptrdiff_t>(n), data.end(), [](uint8_t b) { return b == 0xFF; }));
            const auto si = std::to_string(i);
            expectedLog.insert(expectedLog.end(), {"HvVLX730_SendComm Success(i=" + si + ")",
                                                   "HvVLX730_RecvComm Success(i=" + si + ")",
                                                   "Firmware Write Complete(i=" + si + ")"});
        }
        EXPECT_EQ(expectedLog, log.texts()) << "no hex dump of blocks";
        EXPECT_EQ(0u, clock.sleptMs()) << "no pause between accepted blocks";
        EXPECT_EQ(0, fresh.openPorts());
    }
}

TEST_F(FirmwareImage, EmptyImageSendsNothingAndSucceeds)
{
    writeImage(0);
    // A leftover value that the transfer must overwrite with 0 even though it has no block to
    // send.
    dlg.m_nBlockCount = 9;
    EXPECT_EQ(0, SendFirmwareImage());
    EXPECT_EQ(0, dlg.m_nFirmSize.load());
    EXPECT_EQ(0, dlg.m_nBlockCount.load());
    EXPECT_EQ(0, usb.count("write"));
    // The port is still opened, flushed and closed; only the writes are absent.
    EXPECT_EQ((std::vector<std::string>{"open", "flush", "flush", "close"}), usb.callNames());
}

TEST_F(FirmwareImage, PortThatDoesNotOpenShowsUsbOpenError)
{
    writeImage(100);
    usb.openResults.push_back(-3);
    EXPECT_EQ(-1, SendFirmwareImage());
    EXPECT_EQ(std::vector<std::u16string>{u"USBオープンエラー"}, boxTexts());
    EXPECT_EQ(MB_OK, view.boxesCopy().at(0).type);
    // Nothing was opened, so no flush or close may follow.
    EXPECT_EQ((std::vector<std::string>{"open"}), usb.callNames());
}

TEST_F(FirmwareImage, UnreadableImagesShowImageErrorAndClosePort)
{
    const std::vector<std::pair<const char*, std::function<void()>>> cases{
        {"missing", [] {}},
        {"a folder", [this] { std::filesystem::create_directory(m_dir + "/image.bin"); }},
        {"too many blocks for a 16-bit block number", [this] {
             // One byte more than 65520 blocks (sparse: no space is used).
             std::ofstream(m_dir + "/image.bin").close();
             // This size needs 65521 blocks. Numbered from 16, the last would be 65536, one more
             // than 16 bits hold; with 65520 blocks it is 65535.
             ASSERT_EQ(0, ::truncate((m_dir + "/image.bin").c_str(), off_t{65520} * 4096 + 1));
         }},
        {"larger than the signed 32-bit size field", [this] {
             std::ofstream(m_dir + "/image.bin").close();
             // 2147483648 bytes, one more than a signed 32-bit number can hold.
             ASSERT_EQ(0, ::truncate((m_dir + "/image.bin").c_str(), off_t{1} << 31));
         }},
    };
    for (const auto& [what, prepare] : cases) {
        // remove_all() takes away a file or a folder alike, so each case begins without an image.
        std::filesystem::remove_all(m_dir + "/image.bin");
        prepare();
        // Loading again replaces the dialog's image with the outcome of this case's read.
        loadImage();
        FakeUsbSerial fresh;
        ScriptedView boxes;
        // Takes over from the fixture's box host, so each case counts its own message box.
        ScopedBoxHost host(boxes);
        // A marker that must still be there afterwards: a refused image leaves the size field
        // untouched.
        dlg.m_nFirmSize = 5;
        EXPECT_EQ(-2, SendFirmwareImage()) << what;
        ASSERT_EQ(1u, boxes.boxesCopy().size()) << what;
        EXPECT_EQ(u"ファームウェアが読み込めません。", boxes.boxesCopy()[0].text) << what;
        EXPECT_EQ(0, fresh.count("write")) << what;
        // The port is opened before the image is found unusable, so it has to be closed on this
        // path as well.
        EXPECT_EQ(1, fresh.count("close")) << what;
        EXPECT_EQ(5, dlg.m_nFirmSize.load()) << what;
    }
}

TEST_F(FirmwareImage, RejectedTryIsRepeatedAndThenAccepted)
{
    writeImage(4097);
    // Used by the first two tries of block 0; block 1 is answered by the fixture's default reply.
    usb.queueReply(rejected);
    usb.queueReply(accepted);

    EXPECT_EQ(0, SendFirmwareImage());

    const auto frames = usb.written();
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ(frames[0], frames[1]) << "the same block is sent again";
    // The two 17s are unrelated: one is the header's offset in the frame, the other the number of
    // the second block, 16 + 1.
    EXPECT_EQ(17, Header::BlockNumber::read(std::span<const uint8_t>(frames[2]).subspan(17)));
    EXPECT_EQ((std::vector<std::string>{"Firmware Send Therad Start", "HvVLX730_SendComm Success(i=0)",
                                        "HvVLX730_RecvComm Success(i=0)", "Receive Check Error(i=0 rtn=1002)",
                                        "HvVLX730_SendComm Success(i=0)", "HvVLX730_RecvComm Success(i=0)",
                                        "Firmware Write Complete(i=0)", "HvVLX730_SendComm Success(i=1)",
                                        "HvVLX730_RecvComm Success(i=1)", "Firmware Write Complete(i=1)"}),
              log.texts());
    // One failed try costs one pause of 100 ms.
    EXPECT_EQ(100u, clock.sleptMs());
}

TEST_F(FirmwareImage, AfterAFailedTryTheBlockAndTheOnesAfterItGoOutUnchanged)
{
    writeImage(3 * 4096 - 100);
    std::vector<std::vector<uint8_t>> clean;
    {
        // An undisturbed transfer serves as the reference for the frames. The scope ends this fake
        // before the next ones are created.
        FakeUsbSerial fresh;
        fresh.replyAlways(accepted);
        ASSERT_EQ(0, SendFirmwareImage());
        clean = fresh.written();
        ASSERT_EQ(3u, clean.size());
    }
    // Each script makes the first try of block `failing` fail; the blocks before it go through.
    const auto answered = [this](FakeUsbSerial& u, size_t blocks) {
        for (size_t b = 0; b < blocks; ++b) u.queueReply(accepted);
    };
    const std::vector<std::pair<const char*, std::function<void(FakeUsbSerial&, size_t)>>> firstTryFails{
        {"write failed", [](FakeUsbSerial& u, size_t failing) {
             // The writes before the failing block report 4147, the whole frame, and the next one
             // reports an error. For block 0 the error comes first.
             u.writeResults.assign(failing, 4147);
             u.writeResults.push_back(-7);
         }},
        {"no reply", [&](FakeUsbSerial& u, size_t failing) {
             answered(u, failing);
             u.queueEmptyReads(5);
         }},
        {"rejected", [&](FakeUsbSerial& u, size_t failing) {
             answered(u, failing);
             u.queueReply(rejected);
         }},
    };
    for (const auto& [what, script] : firstTryFails) {
        for (size_t failing = 0; failing < clean.size(); ++failing) {
            FakeUsbSerial fresh;
            // Set before the script runs, so that the repeated try and the later blocks are
            // accepted once the scripted entries are used up.
            fresh.replyAlways(accepted);
            script(fresh, failing);

            EXPECT_EQ(0, SendFirmwareImage()) << what << " block " << failing;

            std::vector<std::vector<uint8_t>> expected = clean;
            // The failing block is expected twice in a row: for block 1 the order is 0, 1, 1, 2.
            // The fake records a frame even when its write reports an error.
            expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(failing), clean[failing]);
            EXPECT_EQ(expected, fresh.written()) << what << " block " << failing;
            EXPECT_EQ(2, dlg.m_nBlockDone.load()) << what << " block " << failing;
        }
    }
}

TEST_F(FirmwareImage, ThreeFailedTriesEndTheTransfer)
{
    struct Case {
        const char* what;
        std::function<void(FakeUsbSerial&)> script;
        // Tells how the last try failed: -10 for the write, -11 for no reply, -12 for a reply that
        // was refused or unreadable.
        int32_t result;
        std::vector<std::string> log;
        uint64_t sleptMs;
    };
    const std::vector<std::string> start{"Firmware Send Therad Start"};
    const auto writeError = std::vector<std::string>{"HvVLX730_SendComm Error(i=0 rtn=-7)"};
    const auto rejectedTry = std::vector<std::string>{"HvVLX730_SendComm Success(i=0)", "HvVLX730_RecvComm Success(i=0)",
                                                      "Receive Check Error(i=0 rtn=1002)"};
    // Each failed try adds a pause of 100 ms, and an unanswered one waits 5 * 100 ms before it, so
    // three unanswered tries take 1800 ms. A read that returns -8 counts as received but fails the
    // check with rtn=-1, hence -12 and not -11.
    const std::vector<Case> cases{
        {"writes fail", [](FakeUsbSerial& u) { u.defaultWriteResult = -7; }, -10,
         join({start, writeError, writeError, writeError}), 300},
        {"never answered", [](FakeUsbSerial& u) { u.defaultRead = {}; }, -11,
         join({start, noReplyTry(0), noReplyTry(0), noReplyTry(0)}), 3 * (5 * 100 + 100)},
        {"always rejected", [this](FakeUsbSerial& u) { u.replyAlways(rejected); }, -12,
         join({start, rejectedTry, rejectedTry, rejectedTry}), 300},
        {"the third try decides", [this](FakeUsbSerial& u) {
             u.defaultRead = {};
             // The first try ends at its write and reads nothing, so the five empty reads go to
             // the second try and the rejection to the third. The pauses add up to 800 ms.
             u.writeResults = {-7, 4147, 4147};
             u.queueEmptyReads(5);
             u.queueReply(rejected);
         }, -12, join({start, writeError, noReplyTry(0), rejectedTry}), 100 + 600 + 100},
        {"unreadable reply", [](FakeUsbSerial& u) { u.defaultRead = {-8, {}}; }, -12,
         join({start,
               {"HvVLX730_SendComm Success(i=0)", "HvVLX730_RecvComm Success(i=0)", "Receive Check Error(i=0 rtn=-1)"},
               {"HvVLX730_SendComm Success(i=0)", "HvVLX730_RecvComm Success(i=0)", "Receive Check Error(i=0 rtn=-1)"},
               {"HvVLX730_SendComm Success(i=0)", "HvVLX730_RecvComm Success(i=0)", "Receive Check Error(i=0 rtn=-1)"}}),
         300},
    };
    // 5000 bytes make two blocks, so exactly three writes show that the transfer stopped at block
    // 0.
    writeImage(5000);
    for (const auto& c : cases) {
        FakeUsbSerial fresh;
        c.script(fresh);
        log.clear();
        // The clock runs on through all cases, so each is measured as a difference.
        const uint64_t before = clock.sleptMs();
        dlg.m_nBlockDone = 0;

        EXPECT_EQ(c.result, SendFirmwareImage()) << c.what;

        EXPECT_EQ(c.log, log.texts()) << c.what;
        EXPECT_EQ(c.sleptMs, clock.sleptMs() - before) << c.what;
        EXPECT_EQ(3, fresh.count("write")) << c.what << ": block 1 is never sent";
        EXPECT_EQ(1, fresh.count("close")) << c.what;
        EXPECT_EQ(0, fresh.openPorts()) << c.what;
    }
}

TEST_F(FirmwareImage, FailureOfALaterBlockKeepsTheProgress)
{
    writeImage(3 * 4096);
    // Once the two queued replies are used up, reads come back empty and block 2 stays unanswered.
    usb.defaultRead = {};
    usb.queueReply(accepted);
    usb.queueReply(accepted);
    EXPECT_EQ(-11, SendFirmwareImage());
    // Block 1 was the last one accepted, and the failure of block 2 leaves its index standing.
    EXPECT_EQ(1, dlg.m_nBlockDone.load());
    EXPECT_EQ(3, dlg.m_nBlockCount.load());
    // One write each for blocks 0 and 1, and three tries of block 2.
    EXPECT_EQ(5, usb.count("write"));
    EXPECT_EQ(0, usb.openPorts());
}

} // namespace
