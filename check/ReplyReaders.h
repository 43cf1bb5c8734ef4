#pragma once
// How the model commands read their reply: status (2, 0) is success, a missing or
// non-numeric integer is 0, a missing text is empty.
#include "comlib/Tcmd.h"

#include <cstdint>
#include <string>

namespace halvik::com {

inline bool statusIsSuccess(const StatusValues& status)
{
    return static_cast<int32_t>(status.first) * 10000 + static_cast<int32_t>(status.second) == 20000;
}

inline int32_t replyInt(const TcmdPrms& rprms, const std::string& name)
{
    const auto value = rprms.getInt(name);
    return value ? *value : 0;
}

inline std::string replyText(const TcmdPrms& rprms, const std::string& name)
{
    const auto value = rprms.getString(name);
    return value ? *value : std::string();
}

} // namespace halvik::com
