#pragma once
// What a unit replaying a recording does: the requests it expects, in order, and after each
// what it does and when (the recorded replies, its going away and coming back), timed from
// the moment the request arrived.
#include "record/RecordingReader.h"
#include "sim/VirtualUnit.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vlxsim {

struct ReplayAction {
    enum class Kind { Send, GoAway, ComeBack } kind = Kind::Send;
    uint64_t afterUs = 0;           // after the request that precedes it arrived
    Link link = Link::Serial;       // Send: the link it answers on
    std::vector<uint8_t> bytes;
};

struct ReplayRequest {
    Link link = Link::Serial;
    std::vector<uint8_t> bytes;     // the frame (of an image block without its data: the kept prefix)
    size_t omitted = 0;             // data bytes of an image block the recording left out
    std::vector<uint8_t> tail;      // ... and the frame's checksum after them
    std::vector<ReplayAction> then;
};

struct ReplayScript {
    UnitIdentity identity;           // the serial number discovery saw
    int formatVersion = 0;
    double recordedTimeScale = 1;    // VLX730_TIME_SCALE of the program that made the recording
    std::vector<ReplayRequest> requests;
};

// nullopt with `error` set when the recording holds no unit to replay.
std::optional<ReplayScript> replayScriptOf(const vlxrec::Recording& recording, std::string& error);

// Whether `frame` is the recorded request; when not, the offset of the first byte that differs.
std::optional<size_t> firstDifference(const ReplayRequest& request, std::span<const uint8_t> frame);
// The recorded request in hexadecimal, with the image data it left out named in its place.
std::string requestHex(const ReplayRequest& request);

} // namespace vlxsim
