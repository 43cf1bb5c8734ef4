#pragma once
// Invariant checks for the fuzz targets: a broken invariant prints where and why, then
// aborts so that libFuzzer saves the input as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#define FUZZ_CHECK(cond)                                                                    \
    do {                                                                                    \
        if (!(cond)) {                                                                      \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                   \
        }                                                                                   \
    } while (0)

namespace fuzz {

// Reads the next byte of the input, or 0 when it is used up.
class ByteSource {
public:
    ByteSource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t next() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    size_t left() const { return m_size - m_pos; }
    // The next `n` bytes (fewer at the end of the input).
    std::span<const uint8_t> take(size_t n)
    {
        n = n < left() ? n : left();
        std::span<const uint8_t> out(m_data + m_pos, n);
        m_pos += n;
        return out;
    }
    std::span<const uint8_t> rest() { return take(left()); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// A T-command frame of type '1', '2', '4' or 'E' around `payload`, with the right length
// and checksum, so that the fuzzer reaches the payload parser without having to find a
// matching checksum. Returns an empty frame when the payload does not fit the type.
inline std::vector<uint8_t> wrapPayload(uint8_t type, std::span<const uint8_t> payload)
{
    size_t lengthWidth = 0;
    size_t checksumWidth = 0;
    switch (type) {
    case '1': lengthWidth = 1; checksumWidth = 1; break;
    case '2': lengthWidth = 2; checksumWidth = 2; break;
    case '4': lengthWidth = 4; checksumWidth = 4; break;
    case 'E': lengthWidth = 4; checksumWidth = 0; break;
    default: return {};
    }
    if (lengthWidth < 4 && payload.size() >= (size_t{1} << (8 * lengthWidth))) return {};
    std::vector<uint8_t> frame{'T', type};
    for (size_t i = 0; i < lengthWidth; ++i) frame.push_back(static_cast<uint8_t>(payload.size() >> (8 * i)));
    frame.insert(frame.end(), payload.begin(), payload.end());
    uint64_t sum = 0;
    for (uint8_t b : payload) sum += b;
    for (size_t i = 0; i < checksumWidth; ++i) frame.push_back(static_cast<uint8_t>(sum >> (8 * i)));
    return frame;
}

} // namespace fuzz
