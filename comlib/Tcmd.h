#pragma once
// A T-command: a command name, the parameters to send, and the parameters and status
// values of the last reply. One execution is one request frame and one reply frame.
#include "comlib/ErrorFactory.h"
#include "comlib/Icmd.h"
#include "comlib/TcmdPrms.h"

#include <picojson.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace halvik::com {

class Tcmd : public Icmd {
public:
    explicit Tcmd(const std::string& cmd);
    Tcmd(const Tcmd&) = default;
    Tcmd& operator=(const Tcmd&) = default;
    // Takes over both parameter sets and the name; the source keeps empty ones.
    Tcmd(Tcmd&& other) noexcept;
    Tcmd& operator=(Tcmd&& other) noexcept;
    ~Tcmd() override = default;

    // Clears the received parameters and the status values.
    void resetReply() override;
    // The type-'2' frame of the name and the send parameters; the same for every state.
    std::vector<uint8_t> buildFrame(State state) const override;
    // Checks and decodes a reply; throws ComLibException with code 1 (frame), 2 (payload),
    // 3 (another command's name) or 4 ("STATUS"). The status values are written last, so
    // they keep their earlier value on every failure.
    void parseFrame(State state, const std::vector<uint8_t>& frame) override;

    virtual std::string getCmdName() const;
    // {"cmd": name, "sprms": {...}, "rprms": {...}}, values as arrays of byte numbers.
    virtual picojson::value toJson() const;
    // Loads send and receive parameters from a JSON value naming this command (or no
    // command); 0, or the code of the first fault.
    virtual int32_t fromJson(const picojson::value& json);

    // Checks a received frame's header, size and checksum and returns the payload's
    // (begin, end) offsets. Throws what `error` yields for sub-codes 1 to 7.
    static std::pair<int32_t, int32_t> extractTcmdPrmsFrame(const std::vector<uint8_t>& frame,
                                                            ErrorFactory error);
    // Decodes the payload range into the command name and the parameters (cleared first).
    // Throws what `error` yields for sub-codes 1 to 7.
    static void parseTcmdPrmsFrame(const std::vector<uint8_t>& frame, std::pair<int32_t, int32_t> range,
                                   std::string& cmd, TcmdPrms& prms, ErrorFactory error);

    TcmdPrms m_sprms;
    TcmdPrms m_rprms;
    std::string m_cmd;
    StatusValues m_status{0, 0};
};

} // namespace halvik::com
