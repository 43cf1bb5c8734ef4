#pragma once
// The 296-byte log record: time, source name and text. Declared once here; makeLogRecord is
// its only writer and readLogRecord its only reader (the viewer and the tests use it).
#include "platform/WireLayout.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vlxlog {

// A zero-filled UTF-16LE text of at most Units code units at Offset.
template <size_t Offset, size_t Units>
struct Utf16Field {
    static constexpr size_t offset = Offset;
    static constexpr size_t units = Units;
    static constexpr size_t end = Offset + 2 * Units;

    // Writes the first `units` code units of text; the rest of the field keeps its zeros.
    static void write(std::span<uint8_t> buf, std::u16string_view text)
    {
        const size_t n = text.size() < Units ? text.size() : Units;
        for (size_t i = 0; i < n; ++i) vlx::LeField<0, uint16_t>::write(buf.subspan(Offset + 2 * i, 2), text[i]);
    }
    // The text up to its first zero code unit (or the whole field).
    static std::u16string read(std::span<const uint8_t> buf)
    {
        std::u16string text;
        for (size_t i = 0; i < Units; ++i) {
            const auto unit = vlx::LeField<0, uint16_t>::read(buf.subspan(Offset + 2 * i, 2));
            if (unit == 0) break;
            text.push_back(static_cast<char16_t>(unit));
        }
        return text;
    }
};

struct LogRecordLayout {
    static constexpr size_t kSize = 296;
    using Time = vlx::LeField<0, int64_t>;  // seconds since 1970-01-01 UTC
    using Source = Utf16Field<8, 64>;
    using Text = Utf16Field<136, 80>;
    static_assert(Time::end == Source::offset && Source::end == Text::offset && Text::end == kSize);
};

inline constexpr size_t kRecordSize = LogRecordLayout::kSize;
// At most 76 units of a text are sent, so at least four zero units end every text.
inline constexpr size_t kMaxTextUnits = 76;
inline constexpr std::u16string_view kSourceName = u"VLX730NANE_Update";

using LogRecord = std::array<uint8_t, kRecordSize>;

// A record of the time, the source name and the first 76 code units of text.
LogRecord makeLogRecord(int64_t time, std::u16string_view text);

struct LogRecordFields {
    int64_t time = 0;
    std::u16string source;
    std::u16string text;
};
// The fields of a received datagram; nothing when it is not exactly one record long.
std::optional<LogRecordFields> readLogRecord(std::span<const uint8_t> datagram);

} // namespace vlxlog
