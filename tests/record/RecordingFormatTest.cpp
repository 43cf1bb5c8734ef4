// A recording's pieces without a unit: the frame text, the redaction of secrets, and the
// reader's checks of the header.
#include "platform/ByteSum.h"
#include "platform/FrameEncoder.h"
#include "platform/WireLayout.h"
#include "record/FrameText.h"
#include "record/RecordingReader.h"
#include "record/SecretRedaction.h"
#include "tests/common/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string_view>

namespace {

std::vector<uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> replyFrame(std::initializer_list<std::pair<std::string_view, std::string_view>> params)
{
    std::vector<std::vector<uint8_t>> values;
    std::vector<vlx::FrameParam> fields;
    for (const auto& [name, value] : params) values.push_back(bytesOf(value));
    size_t i = 0;
    for (const auto& [name, value] : params) fields.push_back({name, values[i++]});
    return vlx::encodeType2Frame("RNSRV", fields);
}

bool contains(const std::vector<uint8_t>& bytes, std::string_view text)
{
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

TEST(FrameText, EveryByteGoesThereAndBack)
{
    std::vector<uint8_t> all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<uint8_t>(b));
    const std::string text = vlxrec::frameText(all);
    EXPECT_EQ(vlxrec::frameBytes(text), all);
    // Text stays text; only the backslash and the bytes outside printable ASCII are escaped.
    EXPECT_EQ(vlxrec::frameText(bytesOf("T2 RUINF:\\")), "T2 RUINF:\\\\");
    for (const char* bad : {"\\", "\\x", "\\x4", "\\xg0", "\\y00"}) EXPECT_FALSE(vlxrec::frameBytes(bad)) << bad;
}

TEST(SecretRedaction, ReplacesOnlyNonEmptySecretsAndKeepsTheFrameValid)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        std::vector<std::string> replaced;
    };
    const Case cases[] = {
        {"password set", replyFrame({{"STATUS", "0002-0000"}, {"FTPID", "user"}, {"FTPPW", "Hunter2!"}}), {"FTPPW"}},
        {"password empty", replyFrame({{"STATUS", "0002-0000"}, {"FTPPW", ""}}), {}},
        {"no secret", replyFrame({{"STATUS", "0002-0000"}, {"FTPID", "Hunter2!"}}), {}},
        {"not a frame", bytesOf("FTPPW=Hunter2!"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = vlxrec::redactSecrets(c.frame);
        EXPECT_EQ(out.replaced, c.replaced);
        if (c.replaced.empty()) {
            EXPECT_EQ(out.bytes, c.frame);
            continue;
        }
        EXPECT_FALSE(contains(out.bytes, "Hunter2!"));
        EXPECT_TRUE(contains(out.bytes, "user"));
        // Length and checksum are those of the frame with the marker in it.
        EXPECT_EQ(out.bytes, replyFrame({{"STATUS", "0002-0000"}, {"FTPID", "user"}, {"FTPPW", "<redacted>"}}));
    }
}

TEST(RecordingReader, ReadsTheVersionsItKnowsAndNamesTheLineOfAProblem)
{
    testsupport::ScratchFolder scratch("vlx-recording");
    const auto write = [&](const std::string& text) {
        const auto path = scratch.path() / "r.jsonl";
        std::ofstream(path) << text;
        return path.string();
    };
    std::string error;
    const auto recording = vlxrec::readRecording(
        write("{\"format\":\"vlx730-recording\",\"version\":1}\n"
              "{\"ev\":\"tx\",\"link\":\"serial\",\"t_us\":5,\"bytes\":\"T2\\\\x00\"}\n"),
        error);
    ASSERT_TRUE(recording) << error;
    ASSERT_EQ(recording->lines.size(), 1u);
    EXPECT_EQ(recording->lines[0].bytes, (std::vector<uint8_t>{'T', '2', 0}));
    EXPECT_EQ(recording->lines[0].timeUs, 5u);

    const struct {
        std::string text, error;
    } refused[] = {
        {"{\"format\":\"vlx730-recording\",\"version\":99}\n", ":1: recording format version 99"},
        {"{\"format\":\"other\",\"version\":1}\n", ":1: no recording header"},
        {"{\"format\":\"vlx730-recording\",\"version\":1}\n{\"ev\":\"rx\",\"link\":\"serial\",\"bytes\":\"\\\\q\"}\n",
         ":2: a frame line"},
        {"{\"format\":\"vlx730-recording\",\"version\":1}\nnot json\n", ":2: not a JSON object"},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(vlxrec::readRecording(write(r.text), error));
        EXPECT_NE(error.find(r.error), std::string::npos) << error;
    }
}

} // namespace
