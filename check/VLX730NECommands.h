/*
 * Binds each command name to the getters for its reply. A run fills the reply, the caller tests
 * isStatusOk, and only then do the getters carry settings. The getters are virtual, so a derived
 * class can change how a value is read.
 */
#pragma once
// Read commands of the VLX730NE: current-value transmission settings (RCURP) and network
// server settings (RNSRV). Neither sends parameters.
#include "comlib/Tcmd.h"

#include <cstdint>
#include <string>

namespace halvik::com::VLX730NE {

class CmdRCURP : public Tcmd {
public:
    CmdRCURP() : Tcmd("RCURP") {}

    bool isStatusOk() const override;

    virtual int32_t getENABLE() const;
    virtual int32_t getROUTE() const; // 1: FTP
    virtual int32_t getINT() const;
    virtual std::string getSBJ() const;
    virtual std::string getTO1() const;
    virtual std::string getATTACH() const;
    virtual std::string getDIR() const;
    virtual std::string getFNAME() const;
    virtual int32_t getBIND() const;
};

// Also the base of the NA's command of the same name, so a change here reaches that class too.
class CmdRNSRV : public Tcmd {
public:
    CmdRNSRV() : Tcmd("RNSRV") {}

    // Separate from the run's own result: an exchange can succeed while the unit answers with
    // another status, so callers test both.
    bool isStatusOk() const override;

    virtual std::string getFTPSV() const;
    virtual std::string getFTPID() const;
    virtual std::string getFTPPW() const;
    virtual int32_t getFTPPT() const;
    virtual int32_t getPASV() const;
    virtual std::string getHTTPSV() const;
    virtual std::string getHTTPPATH() const;
    virtual int32_t getHTTPPT() const;
    virtual int32_t getHTTPS() const;
    virtual int32_t getHTTPINT() const; // below 1: HTTP(S) communication off
    virtual std::string getSNTP1() const;
    virtual std::string getSNTP2() const;
};

} // namespace halvik::com::VLX730NE
