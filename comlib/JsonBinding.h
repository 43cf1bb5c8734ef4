#pragma once
// Conversions between parameter values and picojson values. A value is written as an
// array of byte numbers; it is read from a string (its bytes), a whole number (its decimal
// text) or an array of byte numbers.
#include "comlib/TcmdPrms.h"

#include <picojson.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace halvik::com {

// Codes of the faults in a JSON description of a command.
namespace JsonFault {
inline constexpr int32_t NotObject = -1;
inline constexpr int32_t CmdNotString = -2;
inline constexpr int32_t CmdMismatch = -3;
inline constexpr int32_t BadStatus = -4;
inline constexpr int32_t NumberNotWhole = 20;
inline constexpr int32_t ElementNotNumber = 30;
inline constexpr int32_t ElementNotWhole = 31;
inline constexpr int32_t ElementOutOfRange = 32;
inline constexpr int32_t UnsupportedType = 40;
} // namespace JsonFault

picojson::value bytesToValue(const std::vector<uint8_t>& bytes);
picojson::value prmsToObject(const TcmdPrms& prms);
// Throws ComLibException with a JsonFault code (array faults carry the element's index as
// the sub-code).
std::vector<uint8_t> valueToBytes(const picojson::value& value);
// The member reached by a '.'-separated path of member names, or nullptr when a segment is
// missing or a segment before the last is not an object. The result points into `object`.
const picojson::value* findMember(const picojson::value& object, std::string_view path);

} // namespace halvik::com
