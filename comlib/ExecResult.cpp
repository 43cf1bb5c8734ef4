/*
 * Stores the kind twice, as base code and as m_result, so handlers of either type can read it.
 */
#include "comlib/ExecResult.h"

namespace halvik::com {

ExecResult::ExecResult(int32_t kind, const std::string& message, int32_t detail1, int32_t detail2)
    : ComLibException(message, kind, 0), m_result(kind), m_message(message)
{
    // Zeros are skipped, so with details 0 and 102 the 102 stands first in m_details.
    if (detail1 != 0) m_details.push_back(detail1);
    if (detail2 != 0) m_details.push_back(detail2);
}

} // namespace halvik::com
