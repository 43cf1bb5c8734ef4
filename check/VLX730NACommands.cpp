/*
 * Turns the stored reply of each command into numbers and texts by key, looked up anew on every
 * getter call.
 */
#include "check/VLX730NACommands.h"

#include "check/ReplyReaders.h"

namespace halvik::com::VLX730NA {

bool CmdRSUCP::isStatusOk() const { return statusIsSuccess(m_status); }
int32_t CmdRSUCP::getENABLE() const { return replyInt(m_rprms, "ENABLE"); }
int32_t CmdRSUCP::getROUTE() const { return replyInt(m_rprms, "ROUTE"); }
std::string CmdRSUCP::getSBJ() const { return replyText(m_rprms, "SBJ"); }
std::string CmdRSUCP::getTO1() const { return replyText(m_rprms, "TO1"); }
std::string CmdRSUCP::getATTACH() const { return replyText(m_rprms, "ATTACH"); }
std::string CmdRSUCP::getDIR() const { return replyText(m_rprms, "DIR"); }
std::string CmdRSUCP::getFNAME() const { return replyText(m_rprms, "FNAME"); }

std::string CmdRSUCP::getEVT(uint32_t index) const
{
    // The digit is built as one character, '0' + index, so 8 gives "EVT8" while 10 would give a
    // colon; the bound keeps such keys from being looked up.
    if (index > 8) return {};
    return replyText(m_rprms, "EVT" + std::string(1, static_cast<char>('0' + index)));
}

bool CmdRWARP::isStatusOk() const { return statusIsSuccess(m_status); }
int32_t CmdRWARP::getENABLE() const { return replyInt(m_rprms, "ENABLE"); }
int32_t CmdRWARP::getROUTE() const { return replyInt(m_rprms, "ROUTE"); }

// The command name, the status check and the other getters come from the NE class; this class adds
// just these three keys.
int32_t CmdRNSRV::getSOCPT() const { return replyInt(m_rprms, "SOCPT"); }
int32_t CmdRNSRV::getUDPPT() const { return replyInt(m_rprms, "UDPPT"); }
int32_t CmdRNSRV::getRESPT() const { return replyInt(m_rprms, "RESPT"); }

} // namespace halvik::com::VLX730NA
