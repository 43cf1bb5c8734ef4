/*
 * Turns parameter bytes into picojson values and back, and looks up nested members. The two
 * directions are not mirror images: writing yields an array of numbers, while reading also accepts
 * strings and whole numbers, so the number 12 is read as its two digits and written back as [49,
 * 50]. Faults in a value leave as ComLibException with a JsonFault code, which Tcmd::fromJson
 * catches and returns.
 */
#include "comlib/JsonBinding.h"

#include "comlib/ComLibException.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace halvik::com {

namespace {

// The remainder of an infinity or NaN is NaN, which equals nothing, so neither counts as whole or
// reaches the conversions below.
bool isWhole(double d) { return std::fmod(d, 1.0) == 0.0; }

// Whole numbers inside the 32-bit range are written as that int; larger ones keep all
// their digits rather than being cut to an unrelated 32-bit value.
std::string wholeNumberText(double d)
{
    if (d >= std::numeric_limits<int32_t>::min() && d <= std::numeric_limits<int32_t>::max())
        return std::to_string(static_cast<int32_t>(d));
    // The largest double has 309 digits before the point, so 400 bytes hold every finite value
    // with its sign and NUL.
    char text[400];
    std::snprintf(text, sizeof text, "%.0f", d);
    return text;
}

std::vector<uint8_t> arrayToBytes(const picojson::array& elements)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
        const auto index = static_cast<int32_t>(i);
        if (!elements[i].is<double>()) throw ComLibException(JsonFault::ElementNotNumber, index);
        const double d = elements[i].get<double>();
        if (!isWhole(d)) throw ComLibException(JsonFault::ElementNotWhole, index);
        // Tested before the cast, because converting a double outside the range of uint8_t is
        // undefined behaviour.
        if (d < 0.0 || d > 255.0) throw ComLibException(JsonFault::ElementOutOfRange, index);
        bytes.push_back(static_cast<uint8_t>(d));
    }
    return bytes;
}

} // namespace

picojson::value bytesToValue(const std::vector<uint8_t>& bytes)
{
    picojson::array elements;
    elements.reserve(bytes.size());
    for (uint8_t b : bytes) elements.emplace_back(static_cast<double>(b));
    return picojson::value(elements);
}

picojson::value prmsToObject(const TcmdPrms& prms)
{
    picojson::object members;
    for (const auto& [name, value] : prms) members.emplace(name, bytesToValue(value));
    return picojson::value(members);
}

std::vector<uint8_t> valueToBytes(const picojson::value& value)
{
    if (value.is<std::string>()) {
        const auto& s = value.get<std::string>();
        return {s.begin(), s.end()};
    }
    if (value.is<double>()) {
        const double d = value.get<double>();
        if (!isWhole(d)) throw ComLibException(JsonFault::NumberNotWhole, 0);
        const std::string text = wholeNumberText(d);
        // The number 300 becomes the three characters 51, 48, 48, not a binary integer.
        return {text.begin(), text.end()};
    }
    if (value.is<picojson::array>()) return arrayToBytes(value.get<picojson::array>());
    throw ComLibException(JsonFault::UnsupportedType, 0);
}

const picojson::value* findMember(const picojson::value& object, std::string_view path)
{
    const picojson::value* current = &object;
    for (;;) {
        if (!current->is<picojson::object>()) return nullptr;
        const size_t dot = path.find('.');
        // Without a further dot this takes the whole rest as the last segment. For "a.b" the first
        // pass finds a, the second looks for b inside it.
        const std::string segment(path.substr(0, dot));
        const auto& members = current->get<picojson::object>();
        const auto it = members.find(segment);
        if (it == members.end()) return nullptr;
        current = &it->second;
        if (dot == std::string_view::npos) return current;
        path.remove_prefix(dot + 1);
    }
}

} // namespace halvik::com
