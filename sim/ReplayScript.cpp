#include "sim/ReplayScript.h"

#include "platform/Hex.h"

#include <algorithm>
#include <cstdlib>

namespace vlxsim {
namespace {

Link linkOf(vlxrec::Link link) { return link == vlxrec::Link::Serial ? Link::Serial : Link::Command; }

std::string textField(const picojson::object& fields, const char* name)
{
    const auto it = fields.find(name);
    return it != fields.end() && it->second.is<std::string>() ? it->second.get<std::string>() : std::string();
}

// A unit is away from the first link failure (a hang-up, an open that found no unit) to the
// first open that succeeds after it. It goes away halfway between the failure and the line
// before it, and comes back halfway between the last failure and that open, so that the
// program finds it gone and back at about the times it did.
bool isFailure(const vlxrec::RecordedLine& line)
{
    if (line.kind == vlxrec::kHangUp) return true;
    return line.kind == vlxrec::kOpen && line.result && *line.result < 0;
}

} // namespace

std::optional<ReplayScript> replayScriptOf(const vlxrec::Recording& recording, std::string& error)
{
    ReplayScript script;
    script.formatVersion = recording.version;
    if (const auto it = recording.header.find("time_scale"); it != recording.header.end() && it->second.is<double>())
        script.recordedTimeScale = std::max(1.0, it->second.get<double>());

    bool haveUnit = false;
    bool away = false;
    uint64_t anchorUs = 0, previousUs = 0, lastFailureUs = 0;
    auto add = [&](ReplayAction action, uint64_t atUs) {
        if (script.requests.empty()) return;   // before the first request nothing is answered
        action.afterUs = atUs > anchorUs ? atUs - anchorUs : 0;
        script.requests.back().then.push_back(std::move(action));
    };
    for (const auto& line : recording.lines) {
        if (line.kind == vlxrec::kUdev && !haveUnit) {
            const std::string serial = textField(line.fields, "serial");
            char* end = nullptr;
            const unsigned long value = std::strtoul(serial.c_str(), &end, 16);
            if (serial.size() == 8 && end && *end == '\0') script.identity.serial = static_cast<uint32_t>(value);
            else script.identity.usbSerialText = serial;
            haveUnit = true;
        }
        if (line.kind == vlxrec::kSent && line.link) {
            ReplayRequest request{linkOf(*line.link), line.bytes, line.omitted, line.tail, {}};
            script.requests.push_back(std::move(request));
            anchorUs = line.timeUs;
        } else if (line.kind == vlxrec::kReceived && line.link) {
            add({ReplayAction::Kind::Send, 0, linkOf(*line.link), line.bytes}, line.timeUs);
        } else if (isFailure(line)) {
            if (!away) add({ReplayAction::Kind::GoAway, 0, Link::Serial, {}}, (previousUs + line.timeUs) / 2);
            away = true;
            lastFailureUs = line.timeUs;
        } else if (line.kind == vlxrec::kOpen && away) {
            add({ReplayAction::Kind::ComeBack, 0, Link::Serial, {}}, (lastFailureUs + line.timeUs) / 2);
            away = false;
        }
        if (line.link) previousUs = line.timeUs;
    }
    if (!haveUnit) {
        error = "the recording holds no unit (no udev line)";
        return std::nullopt;
    }
    return script;
}

std::optional<size_t> firstDifference(const ReplayRequest& request, std::span<const uint8_t> frame)
{
    const auto& want = request.bytes;
    const size_t prefix = std::min(want.size(), frame.size());
    const auto diff = std::mismatch(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(prefix), frame.begin());
    if (diff.first != want.begin() + static_cast<std::ptrdiff_t>(prefix))
        return static_cast<size_t>(diff.first - want.begin());
    const size_t total = want.size() + request.omitted + request.tail.size();
    if (frame.size() != total) return prefix;
    if (request.omitted == 0) return std::nullopt;
    // The data the recording left out is not compared; the block's header (with the data's
    // CRC) and the frame's checksum are.
    const auto tail = frame.last(request.tail.size());
    for (size_t i = 0; i < tail.size(); ++i)
        if (tail[i] != request.tail[i]) return total - tail.size() + i;
    return std::nullopt;
}

std::string requestHex(const ReplayRequest& request)
{
    std::string text = vlx::hexOf(request.bytes, vlx::HexCase::Upper);
    if (request.omitted == 0) return text;
    return text + " [" + std::to_string(request.omitted) + " image bytes not recorded] " +
           vlx::hexOf(request.tail, vlx::HexCase::Upper);
}

} // namespace vlxsim
