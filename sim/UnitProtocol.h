#pragma once
// What a unit answers to each request on its two links, and the state that the answers
// change: the image being received, the tries of each block, the firmware version.
#include "sim/ImageAssembler.h"
#include "sim/SimFrame.h"
#include "sim/VirtualUnit.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vlxsim {

struct Response {
    std::optional<std::vector<uint8_t>> reply;   // nullopt: the unit stays silent
    enum class After { Nothing, Restart, Unplug } after = After::Nothing;
};

class UnitProtocol {
public:
    explicit UnitProtocol(const UnitIdentity& identity);

    Response handle(Link link, std::span<const uint8_t> frame, const Knobs& knobs);
    // The unit came back from a restart.
    void restarted();

    const std::string& version() const { return m_version; }
    const ImageAssembler& image() const { return m_image; }
    const std::vector<std::string>& rejections() const { return m_rejections; }
    int blocksAccepted() const { return m_blocksAccepted; }
    int blocksRejected() const { return m_blocksRejected; }

private:
    Response handleBlock(const Request& request, const Knobs& knobs);
    Response reply(const std::string& key, const std::string& name, std::vector<std::pair<std::string, std::string>> params,
                   const Knobs& knobs) const;

    UnitIdentity m_identity;
    std::string m_version;
    ImageAssembler m_image;
    int m_lastBlock = -1;
    int m_try = 0;
    int m_blocksAccepted = 0;
    int m_blocksRejected = 0;
    std::vector<std::string> m_rejections;
};

} // namespace vlxsim
