#pragma once
// The total size of a T-command frame, read from its first bytes: 'T', the type character
// and the length field whose width the type sets.
#include <cstdint>
#include <span>

namespace vlx {

struct TFrameSize {
    enum class Kind {
        NeedMore,   // a 'T' (and maybe a type) is there, the length field is not complete yet
        NotFrame,   // the bytes do not start with 'T' and a known type character
        Known,      // `size` is the whole frame: header + payload + checksum
    };
    Kind kind;
    uint64_t size;
};

// The header size and checksum width come from the frame-type table (platform/FrameTypes.h).
TFrameSize probeTFrame(std::span<const uint8_t> bytes);

} // namespace vlx
