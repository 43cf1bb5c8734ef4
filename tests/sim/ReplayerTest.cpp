// The replaying unit's judgement of the requests it gets, on small scripts: which replies a
// request brings, and which request ends a strict or a loose replay, named how.
#include "sim/Replayer.h"
#include "sim/ReplayScript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vlxsim::Link;
using vlxsim::ReplayMode;

std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Requests "A", "B", ... each answered by its lower-case letter.
vlxsim::ReplayScript scriptOf(const std::string& requests)
{
    vlxsim::ReplayScript script;
    for (char c : requests) {
        vlxsim::ReplayRequest r{Link::Serial, bytes(std::string(1, c)), 0, {}, {}};
        r.then.push_back({vlxsim::ReplayAction::Kind::Send, 100, Link::Serial, bytes(std::string(1, char(c + 32)))});
        script.requests.push_back(std::move(r));
    }
    return script;
}

TEST(Replayer, StrictAndLooseOnRetriesAndOrder)
{
    struct Case {
        const char* name;
        const char* recorded;
        const char* sent;
        ReplayMode mode;
        std::string replies;         // what the requests got, in order, up to the failure
        const char* failure;         // the start of the mismatch's text; nullptr: none
        size_t left;
    };
    const Case cases[] = {
        {"strict, as recorded", "ABC", "ABC", ReplayMode::Strict, "abc", nullptr, 0},
        {"strict, the program stops early", "ABC", "AB", ReplayMode::Strict, "ab", nullptr, 1},
        {"strict, a retry the recording lacks", "ABC", "AAB", ReplayMode::Strict, "a",
         "request 2 differs from recorded request 2 at byte 0", 2},
        {"strict, beyond the recording", "AB", "ABB", ReplayMode::Strict, "ab", "request 3 is beyond the recording's 2", 0},
        {"loose, a retry the recording lacks", "ABC", "AABC", ReplayMode::Loose, "aabc", nullptr, 0},
        {"loose, recorded retries not made", "AAABC", "ABC", ReplayMode::Loose, "abc", nullptr, 0},
        {"loose, distinct requests out of order", "ABC", "ACB", ReplayMode::Loose, "a",
         "request 2 differs from recorded request 2", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vlxsim::Replayer replayer(scriptOf(c.recorded), c.mode);
        std::string replies;
        for (char request : std::string(c.sent)) {
            const auto actions = replayer.take(Link::Serial, bytes(std::string(1, request)));
            if (!actions) break;
            for (const auto& action : *actions) replies += std::string(action.bytes.begin(), action.bytes.end());
        }
        EXPECT_EQ(replies, c.replies);
        EXPECT_EQ(replayer.requestsLeft(), c.left);
        if (!c.failure) {
            EXPECT_FALSE(replayer.mismatch());
            continue;
        }
        ASSERT_TRUE(replayer.mismatch());
        EXPECT_EQ(replayer.mismatch()->rfind(c.failure, 0), 0u) << *replayer.mismatch();
        // Both frames are named in hexadecimal.
        EXPECT_NE(replayer.mismatch()->find("received: serial "), std::string::npos);
    }
}

TEST(Replayer, AnImageBlockLeftOutIsComparedByItsHeaderAndChecksum)
{
    vlxsim::ReplayRequest block{Link::Serial, bytes("HEAD"), 3, bytes("CS"), {}};
    EXPECT_FALSE(vlxsim::firstDifference(block, bytes("HEADxyzCS")));
    EXPECT_EQ(vlxsim::firstDifference(block, bytes("HEXDxyzCS")), 2u);
    EXPECT_EQ(vlxsim::firstDifference(block, bytes("HEADxyzCX")), 8u);
    EXPECT_EQ(vlxsim::firstDifference(block, bytes("HEADxyCS")), 4u);   // another size
    EXPECT_EQ(vlxsim::requestHex(block), "48454144 [3 image bytes not recorded] 4353");
}

} // namespace

namespace {

vlxrec::RecordedLine line(const char* kind, uint64_t timeUs, std::optional<int64_t> result = std::nullopt)
{
    vlxrec::RecordedLine l;
    l.kind = kind;
    l.link = vlxrec::Link::Serial;
    l.timeUs = timeUs;
    l.result = result;
    if (l.kind == "tx" || l.kind == "rx") l.bytes = bytes(std::string(kind) + std::to_string(timeUs));
    return l;
}

// A restart as a program sees it: the reply, a close, opens that find no unit, one that
// finds it back. The unit goes away between the close and the first failed open, and comes
// back between the last failed open and the one that succeeded, timed from the request.
TEST(ReplayScript, TheUnitGoesAwayAndComesBackWhenTheProgramFoundItSo)
{
    vlxrec::Recording recording;
    recording.version = 1;
    vlxrec::RecordedLine unit;
    unit.kind = "udev";
    unit.fields["serial"] = picojson::value(std::string("00012AB3"));
    recording.lines = {unit,
                       line("open", 0, 0),
                       line("tx", 100),
                       line("rx", 300),
                       line("close", 400),
                       line("open", 1400, -3),
                       line("open", 2400, -3),
                       line("open", 3400, 0),
                       line("tx", 3500)};
    std::string error;
    const auto script = vlxsim::replayScriptOf(recording, error);
    ASSERT_TRUE(script) << error;
    EXPECT_EQ(script->identity.serial, 0x00012AB3u);
    ASSERT_EQ(script->requests.size(), 2u);
    using Kind = vlxsim::ReplayAction::Kind;
    std::vector<std::pair<Kind, uint64_t>> then;
    for (const auto& action : script->requests[0].then) then.emplace_back(action.kind, action.afterUs);
    EXPECT_EQ(then, (std::vector<std::pair<Kind, uint64_t>>{{Kind::Send, 200}, {Kind::GoAway, 800}, {Kind::ComeBack, 2800}}));
    EXPECT_TRUE(script->requests[1].then.empty());

    recording.lines.erase(recording.lines.begin());
    EXPECT_FALSE(vlxsim::replayScriptOf(recording, error));
    EXPECT_NE(error.find("no unit"), std::string::npos);
}

} // namespace
