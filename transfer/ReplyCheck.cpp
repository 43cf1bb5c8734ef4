/*
 * Finds named parameters in a unit's reply and turns the STATUS one into a verdict.
 * CheckReplyStatus gets its text through GetReplyParamText, which has FindReplyParam walk the
 * records one after another within the received bytes; scanInt then takes the two numbers out of
 * that text. No state is kept between calls, so a caller that gathers a reply in pieces can simply
 * check again with the longer buffer.
 */
#include "transfer/ReplyCheck.h"

#include "platform/ByteSum.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace {

// Reply layout: 'T', type, 16-bit length, then "NAME:" and the parameters.
constexpr size_t kPayloadOffset = 4;

bool isSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// One "%d" conversion: white space, optional sign, at least one digit. The value saturates
// at the 32-bit limits.
std::optional<int64_t> scanInt(std::u16string_view text, size_t& pos)
{
    size_t i = pos;
    while (i < text.size() && isSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    const size_t digitsStart = i;
    int64_t value = 0;
    // Capping at 2147483648 on each digit keeps the product within 64 bits however long the run
    // is, and still allows -2147483648. The final clamp lowers the positive case to 2147483647.
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = std::min<int64_t>(value * 10 + (text[i] - u'0'), int64_t{1} << 31);
    if (i == digitsStart) return std::nullopt;
    // The position moves only on success, past the last digit, so the caller can test the
    // separator there.
    pos = i;
    value = negative ? -value : value;
    return std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}

} // namespace

uint16_t CalcSum16(const uint8_t* data, int32_t length)
{
    if (data == nullptr || length <= 0) return 0;
    return static_cast<uint16_t>(vlx::byteSumField(std::span<const uint8_t>(data, static_cast<size_t>(length)), 2));
}

int32_t FindReplyParam(const uint8_t* reply, int32_t length, std::u16string_view name, std::span<uint8_t> out)
{
    if (reply == nullptr || length <= 0) return -1;
    const std::span<const uint8_t> bytes(reply, static_cast<size_t>(length));
    const std::string wanted = vlx::toUtf8(name);

    // The search starts behind the length field, since a length byte may itself equal ':' (0x3A).
    // With fewer than four bytes it starts at the end and finds nothing.
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(std::min(kPayloadOffset, bytes.size()));
    auto pos = std::find(begin, bytes.end(), uint8_t{':'});
    if (pos == bytes.end()) return -1;
    ++pos;
    while (pos < bytes.end()) {
        const auto eq = std::find(pos, bytes.end(), uint8_t{'='});
        if (eq == bytes.end()) return -1;
        // The length field and the whole value must lie inside the received bytes.
        const auto remaining = static_cast<size_t>(bytes.end() - eq);
        if (remaining < 3) return -1;
        // The low byte comes first: 03 01 means 3 + 256 = 259 bytes.
        const size_t valueLength = size_t{eq[1]} | (size_t{eq[2]} << 8);
        if (remaining - 3 < valueLength) return -1;
        const auto value = eq + 3;

        const auto nameLength = static_cast<size_t>(eq - pos);
        // Testing the name's length first keeps the comparison from running on into the '=' and
        // the value.
        if (nameLength >= wanted.size() && std::equal(wanted.begin(), wanted.end(), pos,
                                                      [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; })) {
            // The first match settles the lookup: if its value is too big for the buffer, later
            // records are not tried.
            if (valueLength > out.size()) return -1;
            std::copy_n(value, valueLength, out.begin());
            return static_cast<int32_t>(valueLength);
        }
        // Stepping by the stated length means an '=' inside a value is not taken for the end of a
        // name.
        pos = value + static_cast<std::ptrdiff_t>(valueLength);
    }
    return -1;
}

int32_t GetReplyParamText(const uint8_t* reply, int32_t length, std::u16string_view name, std::u16string& text)
{
    if (length <= 0) return -1;
    // A value is shorter than the reply that holds it, so a buffer of the reply's length always
    // has room.
    std::vector<uint8_t> value(static_cast<size_t>(length), 0);
    const int32_t found = FindReplyParam(reply, length, name, value);
    if (found <= 0) return -1;
    const auto* chars = reinterpret_cast<const char*>(value.data());
    // The value need not contain a NUL, so the scan is bounded by its length.
    text = vlx::fromUtf8(std::string_view(chars, strnlen(chars, static_cast<size_t>(found))));
    return 0;
}

int32_t CheckReplyStatus(const uint8_t* reply, int32_t length)
{
    std::u16string status;
    if (GetReplyParamText(reply, length, u"STATUS", status) != 0) return -1;
    size_t pos = 0;
    const auto first = scanInt(status, pos);
    if (!first || pos >= status.size() || status[pos] != u'-') return -2;
    ++pos;
    const auto second = scanInt(status, pos);
    if (!second) return -2;
    // Only the second number decides acceptance: "3-0" gives 0, while "3-5" gives 3 * 1000 + 5 =
    // 3005.
    if (*second == 0) return 0;
    // A rejected reply must never read as 0 (e.g. "-1-1000"), nor overflow.
    const int64_t code = *first * 1000 + *second;
    if (code == 0) return -2;
    return static_cast<int32_t>(
        std::clamp<int64_t>(code, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}
