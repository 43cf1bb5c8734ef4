#pragma once
// Parsers get the exception to throw from their caller: the caller fixes the main code,
// the parser supplies the sub-code.
#include "comlib/ComLibException.h"

#include <cstdint>
#include <functional>

namespace halvik::com {

using ErrorFactory = std::function<ComLibException(int32_t subcode)>;

// A factory that yields ComLibException(code, subcode).
inline ErrorFactory errorFactoryFor(int32_t code)
{
    return [code](int32_t subcode) { return ComLibException(code, subcode); };
}

} // namespace halvik::com
