#pragma once
// The unit's side of the T-command frame: reading a request, writing a type-'2' reply.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vlxsim {

struct FrameParam {
    std::string name;
    std::vector<uint8_t> value;
};

struct Request {
    std::string name;                 // command name
    std::vector<FrameParam> params;
    bool checksumOk = false;          // the frame's checksum matches its payload
};

// A whole frame of any type; nullopt when the bytes are not one frame with a readable payload.
std::optional<Request> parseRequest(std::span<const uint8_t> frame);

const FrameParam* findParam(const Request& request, std::string_view name);
std::string paramText(const Request& request, std::string_view name);   // "" when absent

using ReplyParams = std::vector<std::pair<std::string, std::string>>;
// A type-'2' frame "<name>:" followed by the parameters; `badChecksum` stores a wrong sum.
std::vector<uint8_t> buildReply(std::string_view name, const ReplyParams& params, bool badChecksum = false);

} // namespace vlxsim
