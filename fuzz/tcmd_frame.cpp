// Received T-command frames: Tcmd::extractTcmdPrmsFrame, then Tcmd::parseTcmdPrmsFrame and
// the parameter views. The first byte picks how the rest is used: as a frame as it stands,
// as the payload of a well-formed frame of type '1', '2', '4' or 'E', or as a payload range
// (two little-endian 32-bit offsets) followed by a frame for parseTcmdPrmsFrame alone.
#include "FuzzCheck.h"
#include "TcmdChecks.h"
#include "comlib/Tcmd.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using halvik::com::ComLibException;
using halvik::com::Tcmd;
using halvik::com::TcmdPrms;

namespace {

constexpr uint8_t kTypes[] = {'1', '2', '4', 'E'};

struct Layout {
    size_t header;
    size_t checksum;
};

std::optional<Layout> layoutOf(uint8_t type)
{
    switch (type) {
    case '1': return Layout{3, 1};
    case '2': return Layout{4, 2};
    case '4': return Layout{6, 4};
    case 'E': return Layout{6, 0};
    default: return std::nullopt;
    }
}

// A factory that records how it was called.
struct Recorder {
    int calls = 0;
    int32_t subcode = 0;
    halvik::com::ErrorFactory factory(int32_t code)
    {
        return [this, code](int32_t sub) {
            ++calls;
            subcode = sub;
            return ComLibException(code, sub);
        };
    }
};

// What a decoded payload may hold: a name without ':' or NUL, parameter names without '='
// or NUL, and no more bytes than the range had.
void checkDecoded(const std::string& cmd, const TcmdPrms& prms, size_t rangeSize)
{
    FUZZ_CHECK(!cmd.empty() && cmd.find(':') == std::string::npos && cmd.find('\0') == std::string::npos);
    size_t bytes = cmd.size() + 1;
    for (const auto& [name, value] : prms) {
        FUZZ_CHECK(!name.empty() && name.find('=') == std::string::npos && name.find('\0') == std::string::npos);
        FUZZ_CHECK(value.size() <= 65535);
        bytes += name.size() + 3 + value.size();
    }
    FUZZ_CHECK(bytes <= rangeSize);
}

// Encoding what was decoded and decoding it again gives the same name and parameters.
void checkRoundTrip(const std::string& cmd, const TcmdPrms& prms)
{
    Tcmd command(cmd);
    command.m_sprms = prms;
    const std::vector<uint8_t> frame = command.buildFrame(Tcmd::State::Start);
    if (frame.size() > 4 + 65535 + 2) return; // beyond what a type-'2' frame can carry
    FUZZ_CHECK(command.buildFrame(Tcmd::State::Cancel) == frame);
    const auto range = Tcmd::extractTcmdPrmsFrame(frame, halvik::com::errorFactoryFor(1));
    std::string cmd2;
    TcmdPrms prms2;
    Tcmd::parseTcmdPrmsFrame(frame, range, cmd2, prms2, halvik::com::errorFactoryFor(2));
    FUZZ_CHECK(cmd2 == cmd);
    FUZZ_CHECK(prms2 == prms);
}

void parseRange(const std::vector<uint8_t>& frame, std::pair<int32_t, int32_t> range)
{
    Recorder rec;
    std::string cmd;
    // Decoded names never hold a NUL, so this one can only survive if the set is not cleared.
    const std::string stale("\0stale", 6);
    TcmdPrms prms{{stale, {1, 2, 3}}};
    try {
        Tcmd::parseTcmdPrmsFrame(frame, range, cmd, prms, rec.factory(2));
    } catch (const ComLibException& e) {
        FUZZ_CHECK(rec.calls == 1 && e.m_code == 2 && e.m_subcode == rec.subcode);
        FUZZ_CHECK(rec.subcode >= 1 && rec.subcode <= 7);
        FUZZ_CHECK(prms.count(stale) == 0);
        const auto [begin, end] = range;
        if (end >= 0 && static_cast<size_t>(end) > frame.size()) {
            FUZZ_CHECK(rec.subcode == 1);
        } else if (begin < 0) {
            FUZZ_CHECK(rec.subcode == 3);
        } else if (begin >= end) {
            FUZZ_CHECK(rec.subcode == 2);
        }
        return;
    }
    FUZZ_CHECK(rec.calls == 0 && prms.count(stale) == 0);
    FUZZ_CHECK(range.first >= 0 && range.first < range.second && static_cast<size_t>(range.second) <= frame.size());
    checkDecoded(cmd, prms, static_cast<size_t>(range.second - range.first));
    fuzz::checkViews(prms);
    checkRoundTrip(cmd, prms);
}

void extractAndParse(const std::vector<uint8_t>& frame, bool wellFormed)
{
    Recorder rec;
    std::pair<int32_t, int32_t> range;
    try {
        range = Tcmd::extractTcmdPrmsFrame(frame, rec.factory(1));
    } catch (const ComLibException& e) {
        FUZZ_CHECK(rec.calls == 1 && e.m_code == 1 && e.m_subcode == rec.subcode);
        FUZZ_CHECK(rec.subcode >= 1 && rec.subcode <= 7);
        FUZZ_CHECK(!wellFormed || frame.size() < 5);
        return;
    }
    FUZZ_CHECK(rec.calls == 0 && frame.size() >= 5);
    // The range is the payload: behind the header of the frame's type, in front of its
    // checksum, and the frame is exactly what the payload makes.
    const auto layout = layoutOf(frame[1]);
    FUZZ_CHECK(layout.has_value());
    FUZZ_CHECK(range.first == static_cast<int32_t>(layout->header));
    FUZZ_CHECK(range.first <= range.second && static_cast<size_t>(range.second) + layout->checksum == frame.size());
    const std::span<const uint8_t> payload(frame.data() + range.first, static_cast<size_t>(range.second - range.first));
    FUZZ_CHECK(fuzz::wrapPayload(frame[1], payload) == frame);

    parseRange(frame, range);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::ByteSource in(data, size);
    const uint8_t mode = in.next() % 6;
    if (mode == 5) {
        int32_t bounds[2] = {0, 0};
        for (auto& b : bounds) {
            uint32_t v = 0;
            for (int i = 0; i < 4; ++i) v |= uint32_t{in.next()} << (8 * i);
            b = static_cast<int32_t>(v);
        }
        const auto rest = in.rest();
        parseRange(std::vector<uint8_t>(rest.begin(), rest.end()), {bounds[0], bounds[1]});
        return 0;
    }
    const auto rest = in.rest();
    if (mode == 0) {
        const std::vector<uint8_t> frame(rest.begin(), rest.end());
        // A frame that is its payload's canonical wrapping is never rejected.
        bool wellFormed = false;
        if (frame.size() >= 2 && frame[0] == 'T') {
            if (const auto layout = layoutOf(frame[1]); layout && frame.size() >= layout->header + layout->checksum) {
                const std::span<const uint8_t> payload(frame.data() + layout->header,
                                                       frame.size() - layout->header - layout->checksum);
                wellFormed = fuzz::wrapPayload(frame[1], payload) == frame;
            }
        }
        extractAndParse(frame, wellFormed);
    } else {
        const std::vector<uint8_t> frame = fuzz::wrapPayload(kTypes[mode - 1], rest);
        if (!frame.empty()) extractAndParse(frame, true);
    }
    return 0;
}
