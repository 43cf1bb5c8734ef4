#pragma once
// Reads whole T-command frames from a tty: bytes that have arrived are kept until the frame
// their header declares is complete, so no caller sees half a frame.
#include "platform/TtyPort.h"

#include <cstdint>
#include <vector>

namespace vlx {

class FrameReader {
public:
    // Longest silence inside a frame before it is given up as broken.
    static constexpr int kFrameGapMs = 300;
    // Silence that ends a run of bytes that is not a frame.
    static constexpr int kStrayGapMs = 20;

    explicit FrameReader(TtyPort& port) : m_port(port) {}

    void clear() { m_pending.clear(); }

    // What has arrived, up to `size` bytes: one whole frame, or a run of bytes that do not
    // start a frame (returned after kStrayGapMs of quiet), or a frame that stalled for
    // kFrameGapMs as it stands. Waits up to `firstByteMs` for the first byte; returns 0
    // when none came. A frame longer than `size` is returned in pieces of `size`.
    // `count` is the number of bytes placed in `buffer`; a status other than Ok means the
    // port failed.
    TtyPort::Status readReply(uint8_t* buffer, int32_t size, int firstByteMs, int32_t& count);

    enum class FrameResult { Ok, Timeout, TooLarge, Failed };
    // Exactly one whole frame (of any type) within `timeoutMs`. Bytes before a 'T' with a
    // known type are dropped. A frame larger than `capacity` is dropped and gives TooLarge.
    FrameResult readFrame(std::vector<uint8_t>& frame, size_t capacity, int timeoutMs);

private:
    int32_t take(uint8_t* buffer, size_t size, size_t count);
    TtyPort& m_port;
    std::vector<uint8_t> m_pending;
};

} // namespace vlx
