/*
 * Carries one exchange of a command: buildFrame encodes the name and m_sprms, and parseFrame takes
 * the reply through frame check, payload decoding, name match and status reading, in that order.
 * Each stage fails under its own main code, which tells the caller how far a reply got.
 */
#include "comlib/Tcmd.h"

#include "platform/FrameEncoder.h"

namespace halvik::com {

namespace {

// Main codes of the reply checks.
constexpr int32_t kFrameFault = 1;
constexpr int32_t kPayloadFault = 2;
constexpr int32_t kOtherCommand = 3;
constexpr int32_t kStatusFault = 4;

} // namespace

Tcmd::Tcmd(const std::string& cmd) : m_cmd(cmd)
{
    m_needPrepare = 1;
}

Tcmd::Tcmd(Tcmd&& other) noexcept
    : Icmd(other), m_sprms(std::move(other.m_sprms)), m_rprms(std::move(other.m_rprms)),
      m_cmd(std::move(other.m_cmd)), m_status(other.m_status)
{
    // A moved-from container is only promised to be valid, not empty, so the clears make the
    // source's state certain.
    other.m_sprms.clear();
    other.m_rprms.clear();
    other.m_cmd.clear();
}

Tcmd& Tcmd::operator=(Tcmd&& other) noexcept
{
    // Without this test a self-move would reach the clears below and wipe the object's own
    // contents.
    if (this == &other) return *this;
    Icmd::operator=(other);
    m_sprms = std::move(other.m_sprms);
    m_rprms = std::move(other.m_rprms);
    m_cmd = std::move(other.m_cmd);
    m_status = other.m_status;
    other.m_sprms.clear();
    other.m_rprms.clear();
    other.m_cmd.clear();
    return *this;
}

void Tcmd::resetReply()
{
    m_rprms.clear();
    m_status = {0, 0};
}

std::vector<uint8_t> Tcmd::buildFrame(State /*state*/) const
{
    std::vector<vlx::FrameParam> params;
    params.reserve(m_sprms.size());
    for (const auto& [name, value] : m_sprms) params.push_back({name, value});
    return vlx::encodeType2Frame(m_cmd, params);
}

void Tcmd::parseFrame(State /*state*/, const std::vector<uint8_t>& frame)
{
    const auto payload = extractTcmdPrmsFrame(frame, errorFactoryFor(kFrameFault));
    std::string replyName;
    // Fills m_rprms before the name is compared, so a reply rejected for its name or status still
    // leaves its parameters there.
    parseTcmdPrmsFrame(frame, payload, replyName, m_rprms, errorFactoryFor(kPayloadFault));
    // Frames carry no sequence number: the name is what matches a reply to its request.
    if (replyName != getCmdName()) throw ComLibException(kOtherCommand, 0);
    m_status = m_rprms.getStatusValues(errorFactoryFor(kStatusFault));
}

std::string Tcmd::getCmdName() const { return m_cmd; }

} // namespace halvik::com
