#pragma once
// A scripted stand-in for the tty driver under FrameReader: each readSome hands over the
// next scripted arrival (a piece of bytes, a quiet wait, or a failure of the port).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace fuzz {

struct Arrival {
    enum class Kind { Bytes, Quiet, Gone } kind = Kind::Quiet;
    std::vector<uint8_t> bytes;
};

struct PortScript {
    std::deque<Arrival> arrivals;
    size_t delivered = 0; // bytes handed to the reader so far
    size_t quietReads = 0; // reads that found nothing, scripted or because the script ran out
    size_t failures = 0;
};

// The script that every fake port reads from.
PortScript& portScript();

} // namespace fuzz
