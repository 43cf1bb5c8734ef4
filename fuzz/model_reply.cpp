// Replies to the four read commands of the settings check: parseFrame of each model command
// class, then every accessor. The first byte picks the class, the second how the rest
// becomes the reply: as it stands, as the payload of a well-formed frame of type '1', '2',
// '4' or 'E', or as the parameters behind the class's own command name in a type-'2' frame.
#include "FuzzCheck.h"
#include "TcmdChecks.h"
#include "check/VLX730NACommands.h"
#include "check/VLX730NECommands.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace NA = halvik::com::VLX730NA;
namespace NE = halvik::com::VLX730NE;
using halvik::com::ComLibException;
using halvik::com::StatusValues;
using halvik::com::Tcmd;
using halvik::com::TcmdPrms;

namespace {

// Decoded names never hold a NUL: this entry survives only where the reply was not decoded.
const std::string kOldName("\0old", 4);
// Unlike the accepted status {2, 0}, so a parse that fails must still show exactly this pair, and
// isStatusOk must then answer false.
constexpr StatusValues kOldStatus{7, 7};

// The value an integer accessor has to return, read straight from the parameter map. When getInt
// gives nothing the answer is 0, so a missing parameter and a stored zero look the same here.
int32_t intOf(const TcmdPrms& prms, const char* name)
{
    const auto v = prms.getInt(name);
    return v ? *v : 0;
}

// The counterpart of intOf for text accessors: when getString gives nothing, the expected text is
// empty.
std::string textOf(const TcmdPrms& prms, const char* name)
{
    const auto v = prms.getString(name);
    return v ? *v : std::string();
}

// Parses `frame` into `cmd` and checks what changed and what must not have.
template <typename Cmd>
void parseChecked(Cmd& cmd, const std::vector<uint8_t>& frame)
{
    // An untouched command of the same class, the yardstick for the name and the request frame
    // after the parse.
    const Cmd fresh;
    cmd.m_rprms = TcmdPrms{{kOldName, {9}}};
    cmd.m_status = kOldStatus;
    try {
        cmd.parseFrame(Tcmd::State::Start, frame);
        // The reply is replaced, not merged: the old entry has to go, and a parse that returns
        // normally must have stored a STATUS.
        FUZZ_CHECK(cmd.m_rprms.count(kOldName) == 0 && cmd.m_rprms.count("STATUS") == 1);
        // Each half of the status has at most four digits: "0002-0000" is held as {2, 0}.
        FUZZ_CHECK(cmd.m_status.first <= 9999 && cmd.m_status.second <= 9999);
    } catch (const ComLibException& e) {
        // Each code has its own range of subcodes. The default branch is reached only by a code
        // outside 1 to 4, so its condition is false there and an unknown code is reported.
        switch (e.m_code) {
        case 1: FUZZ_CHECK(e.m_subcode >= 1 && e.m_subcode <= 7); break;
        case 2: FUZZ_CHECK(e.m_subcode >= 1 && e.m_subcode <= 7); break;
        case 3: FUZZ_CHECK(e.m_subcode == 0); break;
        case 4: FUZZ_CHECK(e.m_subcode >= 1 && e.m_subcode <= 4); break;
        default: FUZZ_CHECK(e.m_code >= 1 && e.m_code <= 4);
        }
        // A frame that fails its check leaves the old reply; any later fault has replaced it.
        FUZZ_CHECK((cmd.m_rprms.count(kOldName) == 1) == (e.m_code == 1));
        // The status is written only by a full success, so it stays old even for codes 2 to 4,
        // where the parameters have already been replaced.
        FUZZ_CHECK(cmd.m_status == kOldStatus);
    }
    // From here on the checks hold after success and failure alike: reading a reply must not alter
    // the command's name, its send parameters or the request frame it builds.
    FUZZ_CHECK(cmd.m_cmd == fresh.m_cmd && cmd.getCmdName() == fresh.m_cmd);
    FUZZ_CHECK(cmd.m_sprms.empty());
    FUZZ_CHECK(cmd.buildFrame(Tcmd::State::Start) == fresh.buildFrame(Tcmd::State::Start));
    FUZZ_CHECK(cmd.isStatusOk() == (cmd.m_status == StatusValues{2, 0}));
    fuzz::checkViews(cmd.m_rprms);
}

// A copy reads the same; a move takes everything and leaves the source empty.
template <typename Cmd>
void checkCopyAndMove(const Cmd& cmd, const std::function<void(const Cmd&, const Cmd&)>& same)
{
    Cmd copy(cmd);
    FUZZ_CHECK(copy.m_rprms == cmd.m_rprms && copy.m_status == cmd.m_status);
    same(copy, cmd);
    // Moving out of the copy keeps cmd intact as the reference for the comparisons below.
    Cmd moved(std::move(copy));
    // The source is read after the move on purpose: the command classes must leave these members
    // empty, which is more than a moved-from object promises in general.
    FUZZ_CHECK(copy.m_rprms.empty() && copy.m_sprms.empty() && copy.m_cmd.empty());
    FUZZ_CHECK(moved.m_rprms == cmd.m_rprms && moved.m_status == cmd.m_status && moved.m_cmd == cmd.m_cmd);
    same(moved, cmd);
}

// Compares through the accessors rather than the map, so a copy whose accessors still depended on
// the source object would show up.
void sameRCURP(const NE::CmdRCURP& a, const NE::CmdRCURP& b)
{
    FUZZ_CHECK(a.getENABLE() == b.getENABLE() && a.getROUTE() == b.getROUTE() && a.getINT() == b.getINT());
    FUZZ_CHECK(a.getSBJ() == b.getSBJ() && a.getTO1() == b.getTO1() && a.getATTACH() == b.getATTACH());
    FUZZ_CHECK(a.getDIR() == b.getDIR() && a.getFNAME() == b.getFNAME() && a.getBIND() == b.getBIND());
    FUZZ_CHECK(a.isStatusOk() == b.isStatusOk());
}

// The accessors are checked even when the parse was rejected. After code 1 the map holds only the
// old entry, so they must give 0 or empty text.
void runRCURP(const std::vector<uint8_t>& frame)
{
    NE::CmdRCURP cmd;
    parseChecked(cmd, frame);
    const TcmdPrms& r = cmd.m_rprms;
    FUZZ_CHECK(cmd.getENABLE() == intOf(r, "ENABLE") && cmd.getROUTE() == intOf(r, "ROUTE"));
    FUZZ_CHECK(cmd.getINT() == intOf(r, "INT") && cmd.getBIND() == intOf(r, "BIND"));
    FUZZ_CHECK(cmd.getSBJ() == textOf(r, "SBJ") && cmd.getTO1() == textOf(r, "TO1"));
    FUZZ_CHECK(cmd.getATTACH() == textOf(r, "ATTACH") && cmd.getDIR() == textOf(r, "DIR"));
    FUZZ_CHECK(cmd.getFNAME() == textOf(r, "FNAME"));
    // The template argument has to be spelled out: a plain function does not let the compiler
    // deduce the std::function parameter.
    checkCopyAndMove<NE::CmdRCURP>(cmd, sameRCURP);
}

void sameRSUCP(const NA::CmdRSUCP& a, const NA::CmdRSUCP& b)
{
    FUZZ_CHECK(a.getENABLE() == b.getENABLE() && a.getROUTE() == b.getROUTE() && a.getSBJ() == b.getSBJ());
    FUZZ_CHECK(a.getTO1() == b.getTO1() && a.getATTACH() == b.getATTACH() && a.getDIR() == b.getDIR());
    FUZZ_CHECK(a.getFNAME() == b.getFNAME() && a.isStatusOk() == b.isStatusOk());
    // Runs one past the last event, 8, so that the out-of-range answer is compared too.
    for (uint32_t i = 0; i <= 9; ++i) FUZZ_CHECK(a.getEVT(i) == b.getEVT(i));
}

void runRSUCP(const std::vector<uint8_t>& frame)
{
    NA::CmdRSUCP cmd;
    parseChecked(cmd, frame);
    const TcmdPrms& r = cmd.m_rprms;
    FUZZ_CHECK(cmd.getENABLE() == intOf(r, "ENABLE") && cmd.getROUTE() == intOf(r, "ROUTE"));
    FUZZ_CHECK(cmd.getSBJ() == textOf(r, "SBJ") && cmd.getTO1() == textOf(r, "TO1"));
    FUZZ_CHECK(cmd.getATTACH() == textOf(r, "ATTACH") && cmd.getDIR() == textOf(r, "DIR"));
    FUZZ_CHECK(cmd.getFNAME() == textOf(r, "FNAME"));
    // The index becomes part of the parameter name: 3 is looked up as "EVT3".
    for (uint32_t i = 0; i <= 8; ++i) {
        const std::string name = "EVT" + std::to_string(i);
        FUZZ_CHECK(cmd.getEVT(i) == textOf(r, name.c_str()));
    }
    // 9 is the first index out of range. The other two turn negative when read as signed 32-bit
    // numbers, so a signed test against the upper bound alone would let them through.
    FUZZ_CHECK(cmd.getEVT(9).empty() && cmd.getEVT(0xFFFFFFFFu).empty() && cmd.getEVT(0x80000000u).empty());
    checkCopyAndMove<NA::CmdRSUCP>(cmd, sameRSUCP);
}

void sameRWARP(const NA::CmdRWARP& a, const NA::CmdRWARP& b)
{
    FUZZ_CHECK(a.getENABLE() == b.getENABLE() && a.getROUTE() == b.getROUTE() && a.isStatusOk() == b.isStatusOk());
}

void runRWARP(const std::vector<uint8_t>& frame)
{
    NA::CmdRWARP cmd;
    parseChecked(cmd, frame);
    FUZZ_CHECK(cmd.getENABLE() == intOf(cmd.m_rprms, "ENABLE") && cmd.getROUTE() == intOf(cmd.m_rprms, "ROUTE"));
    checkCopyAndMove<NA::CmdRWARP>(cmd, sameRWARP);
}

// Also called with the VLX730NA command, so it keeps to the accessors both classes share; the
// three extra ports are compared in runRNSRV.
void sameRNSRV(const NE::CmdRNSRV& a, const NE::CmdRNSRV& b)
{
    FUZZ_CHECK(a.getFTPSV() == b.getFTPSV() && a.getFTPID() == b.getFTPID() && a.getFTPPW() == b.getFTPPW());
    FUZZ_CHECK(a.getFTPPT() == b.getFTPPT() && a.getPASV() == b.getPASV() && a.getHTTPSV() == b.getHTTPSV());
    FUZZ_CHECK(a.getHTTPPATH() == b.getHTTPPATH() && a.getHTTPPT() == b.getHTTPPT() && a.getHTTPS() == b.getHTTPS());
    FUZZ_CHECK(a.getHTTPINT() == b.getHTTPINT() && a.getSNTP1() == b.getSNTP1() && a.getSNTP2() == b.getSNTP2());
    FUZZ_CHECK(a.isStatusOk() == b.isStatusOk());
}

void checkRNSRV(const NE::CmdRNSRV& cmd)
{
    const TcmdPrms& r = cmd.m_rprms;
    FUZZ_CHECK(cmd.getFTPSV() == textOf(r, "FTPSV") && cmd.getFTPID() == textOf(r, "FTPID"));
    FUZZ_CHECK(cmd.getFTPPW() == textOf(r, "FTPPW") && cmd.getFTPPT() == intOf(r, "FTPPT"));
    FUZZ_CHECK(cmd.getPASV() == intOf(r, "PASV") && cmd.getHTTPSV() == textOf(r, "HTTPSV"));
    FUZZ_CHECK(cmd.getHTTPPATH() == textOf(r, "HTTPPATH") && cmd.getHTTPPT() == intOf(r, "HTTPPT"));
    FUZZ_CHECK(cmd.getHTTPS() == intOf(r, "HTTPS") && cmd.getHTTPINT() == intOf(r, "HTTPINT"));
    FUZZ_CHECK(cmd.getSNTP1() == textOf(r, "SNTP1") && cmd.getSNTP2() == textOf(r, "SNTP2"));
}

// Parses the same frame with both classes, each starting from the same old reply and status, so
// they must agree on rejected frames as well.
void runRNSRV(const std::vector<uint8_t>& frame)
{
    NE::CmdRNSRV ne;
    parseChecked(ne, frame);
    checkRNSRV(ne);
    checkCopyAndMove<NE::CmdRNSRV>(ne, sameRNSRV);

    // The VLX730NA command reads the same reply the same way and adds three ports.
    NA::CmdRNSRV na;
    parseChecked(na, frame);
    FUZZ_CHECK(na.m_rprms == ne.m_rprms && na.m_status == ne.m_status);
    // checkRNSRV has already held ne to its map and the two maps are equal, so this agreement
    // covers na's shared accessors too.
    sameRNSRV(na, ne);
    FUZZ_CHECK(na.getSOCPT() == intOf(na.m_rprms, "SOCPT") && na.getUDPPT() == intOf(na.m_rprms, "UDPPT"));
    FUZZ_CHECK(na.getRESPT() == intOf(na.m_rprms, "RESPT"));
    // Adds the three ports to the shared comparison, which knows nothing of them.
    checkCopyAndMove<NA::CmdRNSRV>(na, [](const NA::CmdRNSRV& a, const NA::CmdRNSRV& b) {
        sameRNSRV(a, b);
        FUZZ_CHECK(a.getSOCPT() == b.getSOCPT() && a.getUDPPT() == b.getUDPPT() && a.getRESPT() == b.getRESPT());
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The order must match the cases of the switch below, since `which` selects both the name and
    // the class.
    static const char* const kNames[] = {"RCURP", "RSUCP", "RWARP", "RNSRV"};
    // Indexed by mode - 1. As layoutOf in frame_reader.cpp has it, '1', '2' and '4' carry a length
    // and a checksum of that many bytes, while 'E' has a four-byte length and no checksum.
    static const uint8_t kTypes[] = {'1', '2', '4', 'E'};
    fuzz::ByteSource in(data, size);
    const size_t which = in.next() % 4;
    // Six modes: 0 is the raw bytes, 1 to 4 pick a frame type, 5 adds the command name. A byte of
    // 8 gives mode 2, hence kTypes[1], a type-'2' frame.
    const uint8_t mode = in.next() % 6;
    const auto rest = in.rest();

    std::vector<uint8_t> frame;
    if (mode == 0) {
        // The input has to supply header, length and checksum itself, which exercises the frame
        // check.
        frame.assign(rest.begin(), rest.end());
    } else if (mode <= 4) {
        frame = fuzz::wrapPayload(kTypes[mode - 1], rest);
    } else {
        // Every name has five letters, so the copy stops before the terminating NUL. With the
        // colon the payload starts as "RCURP:", for example, and the rest of the input goes
        // straight to the parameter decoding.
        std::vector<uint8_t> payload(kNames[which], kNames[which] + 5);
        payload.push_back(':');
        payload.insert(payload.end(), rest.begin(), rest.end());
        frame = fuzz::wrapPayload('2', payload);
    }

    switch (which) {
    case 0: runRCURP(frame); break;
    case 1: runRSUCP(frame); break;
    case 2: runRWARP(frame); break;
    default: runRNSRV(frame); break;
    }
    return 0;
}
