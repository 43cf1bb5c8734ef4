/*
 * Gives typed access to the values of two replies. Each getter passes its own key to a shared
 * reader, which searches the reply parameters at that moment, so a run of the command must come
 * first. The status check reads the status pair instead, so a success status does not show that a
 * key was present.
 */
#include "check/VLX730NECommands.h"

#include "check/ReplyReaders.h"

namespace halvik::com::VLX730NE {

bool CmdRCURP::isStatusOk() const { return statusIsSuccess(m_status); }
int32_t CmdRCURP::getENABLE() const { return replyInt(m_rprms, "ENABLE"); }
int32_t CmdRCURP::getROUTE() const { return replyInt(m_rprms, "ROUTE"); }
int32_t CmdRCURP::getINT() const { return replyInt(m_rprms, "INT"); }
std::string CmdRCURP::getSBJ() const { return replyText(m_rprms, "SBJ"); }
std::string CmdRCURP::getTO1() const { return replyText(m_rprms, "TO1"); }
std::string CmdRCURP::getATTACH() const { return replyText(m_rprms, "ATTACH"); }
std::string CmdRCURP::getDIR() const { return replyText(m_rprms, "DIR"); }
std::string CmdRCURP::getFNAME() const { return replyText(m_rprms, "FNAME"); }
int32_t CmdRCURP::getBIND() const { return replyInt(m_rprms, "BIND"); }

bool CmdRNSRV::isStatusOk() const { return statusIsSuccess(m_status); }
std::string CmdRNSRV::getFTPSV() const { return replyText(m_rprms, "FTPSV"); }
std::string CmdRNSRV::getFTPID() const { return replyText(m_rprms, "FTPID"); }
std::string CmdRNSRV::getFTPPW() const { return replyText(m_rprms, "FTPPW"); }
int32_t CmdRNSRV::getFTPPT() const { return replyInt(m_rprms, "FTPPT"); }
int32_t CmdRNSRV::getPASV() const { return replyInt(m_rprms, "PASV"); }
std::string CmdRNSRV::getHTTPSV() const { return replyText(m_rprms, "HTTPSV"); }
std::string CmdRNSRV::getHTTPPATH() const { return replyText(m_rprms, "HTTPPATH"); }
int32_t CmdRNSRV::getHTTPPT() const { return replyInt(m_rprms, "HTTPPT"); }
int32_t CmdRNSRV::getHTTPS() const { return replyInt(m_rprms, "HTTPS"); }
// A reply without HTTPINT gives 0, which the guidance decision counts as HTTP(S) off, so no advice
// results.
int32_t CmdRNSRV::getHTTPINT() const { return replyInt(m_rprms, "HTTPINT"); }
std::string CmdRNSRV::getSNTP1() const { return replyText(m_rprms, "SNTP1"); }
std::string CmdRNSRV::getSNTP2() const { return replyText(m_rprms, "SNTP2"); }

} // namespace halvik::com::VLX730NE
