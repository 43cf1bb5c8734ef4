/*
 * Gives typed views of raw parameter values and defines the order of their names. getInt and
 * getStatusValues both start from getString, so they too see a value only up to its first NUL.
 * getString and getInt answer a missing value with an empty pointer, whereas getStatusValues
 * throws what the caller's factory makes.
 */
#include "comlib/TcmdPrms.h"

#include <algorithm>

namespace halvik::com {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allDigits(std::string_view s) { return std::all_of(s.begin(), s.end(), isDigit); }

uint16_t fourDigitValue(std::string_view s)
{
    // Relies on the caller having checked for digits. Four of them give at most 9999, which fits
    // 16 bits; "0123" runs through 0, 1, 12, 123.
    uint16_t v = 0;
    for (char c : s) v = static_cast<uint16_t>(v * 10 + (c - '0'));
    return v;
}

} // namespace

bool ParamNameLess::operator()(std::string_view a, std::string_view b) const
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Plain char may be signed, which would sort byte 0x80 before 'A'.
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

std::shared_ptr<std::string> TcmdPrms::getString(const std::string& name) const
{
    const auto it = find(name);
    if (it == end()) return {};
    const auto& value = it->second;
    const auto nul = std::find(value.begin(), value.end(), uint8_t{0});
    return std::make_shared<std::string>(value.begin(), nul);
}

std::shared_ptr<int32_t> TcmdPrms::getInt(const std::string& name) const
{
    const auto text = getString(name);
    if (!text) return {};
    std::string_view s = *text;
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // allDigits holds for an empty text, so a lone sign needs the separate test.
    if (s.empty() || !allDigits(s)) return {};
    // Accumulated as a magnitude so that -2147483648 still fits; longer texts are rejected.
    const int64_t limit = negative ? int64_t{INT32_MAX} + 1 : int64_t{INT32_MAX};
    int64_t magnitude = 0;
    for (char c : s) {
        magnitude = magnitude * 10 + (c - '0');
        // Checked after each digit, so a long text stops before the 64-bit magnitude can overflow.
        // 2147483648 passes only with a minus sign.
        if (magnitude > limit) return {};
    }
    return std::make_shared<int32_t>(static_cast<int32_t>(negative ? -magnitude : magnitude));
}

StatusValues TcmdPrms::getStatusValues(ErrorFactory error) const
{
    const auto text = getString("STATUS");
    if (!text) throw error(1);
    const std::string_view s = *text;
    // The exact size keeps both substr calls below in range and gives each field four characters.
    if (s.size() != 9) throw error(2);
    // Offset 4 is the separator ('-' in the unit's replies); it is not examined.
    const auto first = s.substr(0, 4);
    const auto second = s.substr(5, 4);
    if (!allDigits(first)) throw error(3);
    if (!allDigits(second)) throw error(4);
    return {fourDigitValue(first), fourDigitValue(second)};
}

} // namespace halvik::com
