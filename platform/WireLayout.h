#pragma once
// Little-endian fields of a wire layout, declared once as (offset, type) and read or
// written only through these accessors. The accessors do not check bounds (a span's
// operator[] checks nothing): the caller makes sure the field lies inside the buffer, e.g.
// with fits(). The sanitizer and fuzz builds define _GLIBCXX_ASSERTIONS, so an index past
// the end of a span stops those builds.
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace vlx {

template <size_t Offset, typename T>
struct LeField {
    static_assert(std::is_integral_v<T>);
    static constexpr size_t offset = Offset;
    static constexpr size_t width = sizeof(T);
    static constexpr size_t end = Offset + sizeof(T);

    static void write(std::span<uint8_t> buf, T value)
    {
        auto v = static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(value));
        for (size_t i = 0; i < sizeof(T); ++i, v >>= 8) buf[Offset + i] = static_cast<uint8_t>(v & 0xFFu);
    }
    static T read(std::span<const uint8_t> buf)
    {
        uint64_t v = 0;
        for (size_t i = sizeof(T); i-- > 0;) v = (v << 8) | buf[Offset + i];
        return static_cast<T>(static_cast<std::make_unsigned_t<T>>(v));
    }
    // True when the field lies inside a buffer of `size` bytes.
    static constexpr bool fits(size_t size) { return end <= size; }
};

// Reads an unsigned little-endian number of `width` bytes (1..8) at `offset`.
inline uint64_t readLe(std::span<const uint8_t> buf, size_t offset, size_t width)
{
    uint64_t v = 0;
    for (size_t i = width; i-- > 0;) v = (v << 8) | buf[offset + i];
    return v;
}

} // namespace vlx
