/*
 * Turns request frames into a name and parameters, and builds reply frames from the same parts. A
 * request is first measured, then its payload is summed and split up. A wrong checksum does not
 * refuse the request; it is only recorded in the result, while a wrong size or an unreadable
 * payload gives no request at all.
 */
#include "sim/SimFrame.h"

// The virtual unit frames and checks its own bytes: the frame-type layouts and the byte-sum
// below deliberately do not use the program's (platform/FrameTypes.h, platform/ByteSum.h), so
// that a wrong checksum or layout in the program fails against the unit instead of agreeing
// with itself.

#include "platform/TFrameSize.h"
#include "platform/WireLayout.h"

#include <algorithm>

namespace vlxsim {
namespace {

using ReplyLength = vlx::LeField<2, uint16_t>;
constexpr size_t kReplyHeader = 4;

// Bytes in front of and behind the payload.
struct Layout {
    size_t header;
    size_t checksum;
};

Layout layoutOf(uint8_t type)
{
    switch (type) {
    case '1': return {3, 1};
    case '2': return {4, 2};
    case '4': return {6, 4};
    default: return {6, 0};   // 'E'
    }
}

// Reads "name:" and then any number of "key=", two length bytes, value. The length decides where a
// value ends, so values may contain ':' or '='. On failure `out` may be partly filled.
bool parsePayload(std::span<const uint8_t> payload, Request& out)
{
    auto colon = std::find(payload.begin(), payload.end(), uint8_t{':'});
    if (colon == payload.end() || colon == payload.begin()) return false;
    out.name.assign(payload.begin(), colon);
    size_t pos = static_cast<size_t>(colon - payload.begin()) + 1;
    while (pos < payload.size()) {
        auto rest = payload.subspan(pos);
        auto eq = std::find(rest.begin(), rest.end(), uint8_t{'='});
        if (eq == rest.end() || eq == rest.begin()) return false;
        const size_t nameLen = static_cast<size_t>(eq - rest.begin());
        // The 3 are '=' and the two length bytes, which must be there before they are read. With
        // key "A" and a 2-byte value, the parameter takes 1 + 3 + 2 = 6 bytes.
        if (nameLen + 3 > rest.size()) return false;
        const size_t valueLen = vlx::readLe(rest, nameLen + 1, 2);
        if (nameLen + 3 + valueLen > rest.size()) return false;
        FrameParam p;
        p.name.assign(rest.begin(), eq);
        auto value = rest.subspan(nameLen + 3, valueLen);
        p.value.assign(value.begin(), value.end());
        out.params.push_back(std::move(p));
        pos += nameLen + 3 + valueLen;
    }
    return true;
}

} // namespace

std::optional<Request> parseRequest(std::span<const uint8_t> frame)
{
    auto size = vlx::probeTFrame(frame);
    // Cut-off frames and frames with trailing bytes both end here; the type byte and the payload
    // length below rely on this check.
    if (size.kind != vlx::TFrameSize::Kind::Known || size.size != frame.size()) return std::nullopt;
    const Layout layout = layoutOf(frame[1]);
    auto payload = frame.subspan(layout.header, frame.size() - layout.header - layout.checksum);
    Request req;
    uint64_t sum = 0;
    for (uint8_t b : payload) sum += b;
    if (layout.checksum == 0) {
        req.checksumOk = true;
    } else {
        // The sum is cut to the width of the stored checksum: with one byte, 0x1FE is compared as
        // 0xFE.
        const uint64_t mask = layout.checksum == 4 ? 0xFFFFFFFFull : ((1ull << (8 * layout.checksum)) - 1);
        req.checksumOk = vlx::readLe(frame, frame.size() - layout.checksum, layout.checksum) == (sum & mask);
    }
    if (!parsePayload(payload, req)) return std::nullopt;
    return req;
}

// The first of several equal names wins. The pointer leads into `request` and is valid only as
// long as its parameters are unchanged.
const FrameParam* findParam(const Request& request, std::string_view name)
{
    for (const auto& p : request.params)
        if (p.name == name) return &p;
    return nullptr;
}

std::string paramText(const Request& request, std::string_view name)
{
    const FrameParam* p = findParam(request, name);
    return p ? std::string(p->value.begin(), p->value.end()) : std::string();
}

std::vector<uint8_t> buildReply(std::string_view name, const ReplyParams& params, bool badChecksum)
{
    // Header, name, ':' and the two checksum bytes; "OK" without parameters makes 4 + 2 + 1 + 2 =
    // 9.
    size_t total = kReplyHeader + name.size() + 1 + 2;
    for (const auto& [key, value] : params) total += key.size() + 3 + value.size();
    std::vector<uint8_t> frame(kReplyHeader);
    frame.reserve(total);
    frame[0] = 'T';
    frame[1] = '2';
    for (char c : name) frame.push_back(static_cast<uint8_t>(c));
    frame.push_back(':');
    for (const auto& [key, value] : params) {
        for (char c : key) frame.push_back(static_cast<uint8_t>(c));
        frame.push_back('=');
        frame.push_back(static_cast<uint8_t>(value.size() & 0xFF));
        frame.push_back(static_cast<uint8_t>((value.size() >> 8) & 0xFF));
        for (char c : value) frame.push_back(static_cast<uint8_t>(c));
    }
    // Has to happen before the checksum is appended, since the length counts the payload alone.
    // The payload must fit 16 bits.
    ReplyLength::write(frame, static_cast<uint16_t>(frame.size() - kReplyHeader));
    uint32_t sum = 0;
    for (size_t i = kReplyHeader; i < frame.size(); ++i) sum += frame[i];
    // One more always changes the low 16 bits, even when 0xFFFF wraps to 0.
    if (badChecksum) sum += 1;
    frame.push_back(static_cast<uint8_t>(sum & 0xFF));
    frame.push_back(static_cast<uint8_t>((sum >> 8) & 0xFF));
    return frame;
}

} // namespace vlxsim
