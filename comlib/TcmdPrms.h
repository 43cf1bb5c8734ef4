#pragma once
// The named parameters of one direction of a T-command: name (byte string) to value
// (bytes, NUL included). Names are ordered as unsigned bytes, a prefix first, which is
// also the order in which an encoded frame carries them.
#include "comlib/ErrorFactory.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvik::com {

// Byte-wise unsigned comparison of parameter names.
struct ParamNameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

using StatusValues = std::pair<uint16_t, uint16_t>;

class TcmdPrms : public std::map<std::string, std::vector<uint8_t>, ParamNameLess> {
public:
    using std::map<std::string, std::vector<uint8_t>, ParamNameLess>::map;

    // The value's bytes up to its first NUL; empty pointer when the name is absent.
    std::shared_ptr<std::string> getString(const std::string& name) const;
    // The value as a decimal integer (optional sign, digits, nothing else); empty pointer
    // when absent, not such a text, or outside the 32-bit range.
    std::shared_ptr<int32_t> getInt(const std::string& name) const;
    // The two 4-digit fields of "STATUS" ("0002-0000" gives (2, 0)). Throws what `error`
    // yields for sub-codes 1 (absent), 2 (not 9 characters), 3 and 4 (non-digit in the
    // first or second field).
    StatusValues getStatusValues(ErrorFactory error) const;
};

} // namespace halvik::com
