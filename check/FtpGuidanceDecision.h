#pragma once
// Whether a unit that sends by HTTP(S) and by FTP at the same time should be advised to
// switch HTTP(S) off, decided from its four replies.
#include "check/VLX730NACommands.h"
#include "check/VLX730NECommands.h"

namespace halvik::com {

// True when HTTP(S) communication is on, FTP transmission is on for current values or for
// recorded data, and the warning settings do not send by routes 3 or 4.
bool ftpGuidanceNeeded(const VLX730NE::CmdRCURP& rcurp, const VLX730NA::CmdRWARP& rwarp,
                       const VLX730NA::CmdRSUCP& rsucp, const VLX730NE::CmdRNSRV& rnsrv);

} // namespace halvik::com
