/*
 * Turns one received frame into the answer a unit gives, without any I/O of its own. handle()
 * parses the frame and chooses by link and key; image blocks go on to handleBlock(), which counts
 * tries and feeds the assembler. Replies are built in reply(), where the knobs for silence, status
 * and checksum act. A restart or unplug is only requested in Response::after, and restarted() is
 * called once the unit is back.
 */
#include "sim/UnitProtocol.h"

#include "sim/SimFrame.h"

#include <cstdio>

namespace vlxsim {
namespace {

constexpr const char* kOk = "0000-0000";
constexpr const char* kUnknownRequest = "0009-0001";
constexpr const char* kBadFrame = "0001-0001";

// The fault number fills the second half in four digits: fault 2 gives "0001-0002".
std::string blockStatus(int fault)
{
    char text[16];
    std::snprintf(text, sizeof text, "0001-%04d", fault);
    return text;
}

std::string hex8(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

// The key by which knobs name this request.
std::string keyOf(const Request& request)
{
    // The mode is part of the key so that a knob can hit a restart and leave a warning alone.
    if (request.name == "EINIT") return "EINIT:" + paramText(request, "MODE");
    return request.name;
}

} // namespace

UnitProtocol::UnitProtocol(const UnitIdentity& identity) : m_identity(identity), m_version(identity.version) {}

void UnitProtocol::restarted()
{
    if (!m_identity.versionAfterRestart.empty()) m_version = m_identity.versionAfterRestart;
    // The first block after a restart is try 1 even when it repeats the last index; the image and
    // the block totals stay.
    m_lastBlock = -1;
    m_try = 0;
}

Response UnitProtocol::reply(const std::string& key, const std::string& name,
                             std::vector<std::pair<std::string, std::string>> params, const Knobs& knobs) const
{
    Response r;
    if (knobs.silent.count(key)) return r;
    if (auto it = knobs.status.find(key); it != knobs.status.end()) {
        // Only the STATUS text changes: a block the assembler accepted stays accepted and counted.
        for (auto& [k, v] : params)
            if (k == "STATUS") v = it->second;
    }
    r.reply = buildReply(name, params, knobs.badChecksum.count(key) > 0);
    return r;
}

Response UnitProtocol::handle(Link link, std::span<const uint8_t> frame, const Knobs& knobs)
{
    auto request = parseRequest(frame);
    if (!request) return {};   // not a frame: a unit ignores it
    const std::string key = keyOf(*request);
    // Blocks skip the checksum test below because a damaged one must still count as a try.
    if (key == "EFIRM" && link == Link::Serial) return handleBlock(*request, knobs);
    if (!request->checksumOk) return reply(key, request->name, {{"STATUS", kBadFrame}}, knobs);

    if (link == Link::Serial) {
        if (key == "EWAIT") return reply(key, request->name, {{"STATUS", kOk}}, knobs);
        if (key == "RUINF") {
            std::vector<std::pair<std::string, std::string>> params{{"STATUS", kOk}};
            if (!knobs.omitFwv) params.emplace_back("FWV", m_identity.fwvPrefix + m_version);
            if (!knobs.omitSer) params.emplace_back("SER", hex8(m_identity.serial));
            return reply(key, request->name, std::move(params), knobs);
        }
        if (key == "EINIT:RESTART") {
            Response r = reply(key, request->name, {{"STATUS", kOk}}, knobs);
            // Set even if a knob silenced the reply or changed its status.
            r.after = Response::After::Restart;
            return r;
        }
        if (key == "EINIT:WARNING") return reply(key, request->name, {{"STATUS", kOk}}, knobs);
        return reply(key, request->name, {{"STATUS", kUnknownRequest}}, knobs);
    }

    const auto& defaults = defaultSettings();
    auto group = defaults.find(key);
    if (group == defaults.end()) return reply(key, request->name, {{"STATUS", kUnknownRequest}}, knobs);
    // A copy, since the defaults are shared; the knob can add or replace parameters but not create
    // a command.
    std::map<std::string, std::string> values = group->second;
    if (auto over = knobs.settings.find(key); over != knobs.settings.end())
        for (const auto& [k, v] : over->second) values[k] = v;
    std::vector<std::pair<std::string, std::string>> params{{"STATUS", knobs.settingsStatus}};
    for (const auto& [k, v] : values) params.emplace_back(k, v);
    return reply(key, request->name, std::move(params), knobs);
}

Response UnitProtocol::handleBlock(const Request& request, const Knobs& knobs)
{
    const FrameParam* data = findParam(request, "DATA");
    const int index = data ? ImageAssembler::blockIndexOf(data->value) : -1;
    // Indices 0, 0, 1 give tries 1, 2, 1; going back to an earlier index starts at 1 again.
    m_try = index == m_lastBlock ? m_try + 1 : 1;
    m_lastBlock = index;

    const BlockTry at{index, m_try};
    // Both knobs act before the assembler, so such a block is neither stored nor counted here, and
    // resending it is the next try.
    if (knobs.silentBlocks.count(at)) return {};
    if (auto it = knobs.rejectedBlocks.find(at); it != knobs.rejectedBlocks.end())
        return reply("EFIRM", request.name, {{"STATUS", it->second}}, knobs);

    int fault = ImageAssembler::FrameChecksum;
    // DATA is examined only when the frame checksum holds.
    if (request.checksumOk) fault = data ? m_image.accept(data->value) : ImageAssembler::Layout;
    if (fault != ImageAssembler::Accepted) {
        ++m_blocksRejected;
        m_rejections.push_back("block " + std::to_string(index + ImageAssembler::kFirstBlockNumber) + " try " +
                               std::to_string(m_try) + ": " + ImageAssembler::faultName(fault));
        return reply("EFIRM", request.name, {{"STATUS", blockStatus(fault)}}, knobs);
    }
    ++m_blocksAccepted;
    Response r = reply("EFIRM", request.name, {{"STATUS", kOk}}, knobs);
    if (knobs.unplugAfterBlock >= 0 && index == knobs.unplugAfterBlock) r.after = Response::After::Unplug;
    return r;
}

} // namespace vlxsim
