#pragma once
// Read commands of the VLX730NA: recorded-data transmission settings (RSUCP), warning
// settings (RWARP) and network server settings with the NA's extra ports (RNSRV).
#include "check/VLX730NECommands.h"
#include "comlib/Tcmd.h"

#include <cstdint>
#include <string>

namespace halvik::com::VLX730NA {

class CmdRSUCP : public Tcmd {
public:
    CmdRSUCP() : Tcmd("RSUCP") {}

    bool isStatusOk() const override;

    virtual int32_t getENABLE() const;
    virtual int32_t getROUTE() const; // 1: FTP
    // "EVT0" to "EVT8"; any other index gives an empty text.
    virtual std::string getEVT(uint32_t index) const;
    virtual std::string getSBJ() const;
    virtual std::string getTO1() const;
    virtual std::string getATTACH() const;
    virtual std::string getDIR() const;
    virtual std::string getFNAME() const;
};

class CmdRWARP : public Tcmd {
public:
    CmdRWARP() : Tcmd("RWARP") {}

    bool isStatusOk() const override;

    int32_t getENABLE() const;
    int32_t getROUTE() const;
};

class CmdRNSRV : public VLX730NE::CmdRNSRV {
public:
    CmdRNSRV() = default;

    virtual int32_t getSOCPT() const;
    virtual int32_t getUDPPT() const;
    virtual int32_t getRESPT() const;
};

} // namespace halvik::com::VLX730NA
