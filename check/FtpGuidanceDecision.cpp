/*
 * Reduces four settings replies to one yes or no by comparing numbers, with no state and no
 * communication of its own.
 */
#include "check/FtpGuidanceDecision.h"

namespace halvik::com {

namespace {

constexpr int32_t kOn = 1;
constexpr int32_t kRouteFtp = 1;

} // namespace

bool ftpGuidanceNeeded(const VLX730NE::CmdRCURP& rcurp, const VLX730NA::CmdRWARP& rwarp,
                       const VLX730NA::CmdRSUCP& rsucp, const VLX730NE::CmdRNSRV& rnsrv)
{
    const bool httpOn = rnsrv.getHTTPINT() >= 1;
    const bool currentValuesByFtp = rcurp.getENABLE() == kOn && rcurp.getROUTE() == kRouteFtp;
    const bool recordedDataByFtp = rsucp.getENABLE() == kOn && rsucp.getROUTE() == kRouteFtp;
    // A route of 3 or 4 blocks the advice only while ENABLE is 1; ENABLE 0 with ROUTE 3 leaves it
    // possible.
    const bool warningsByRoute3or4 = rwarp.getENABLE() == kOn && (rwarp.getROUTE() == 3 || rwarp.getROUTE() == 4);
    return httpOn && (currentValuesByFtp || recordedDataByFtp) && !warningsByRoute3or4;
}

} // namespace halvik::com
