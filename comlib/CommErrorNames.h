#pragma once
// Names and numbers of the command-channel library's negative results.
#include <cstdint>

namespace halvik::com::VLX730 {

struct CommError {
    const char16_t* name;
    int32_t number;
};

// The name and error number of a negative library result; unlisted values give "ERROR"
// and 1099.
CommError commErrorOf(int32_t result);

} // namespace halvik::com::VLX730
