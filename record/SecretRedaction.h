#pragma once
// Secrets are taken out of a frame before it is written to a recording: the value of every
// secret parameter is replaced by the marker, and the frame's length and checksum are made
// right again, so that a replay sends a frame the program accepts.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vlxrec {

// The reply parameters the settings commands carry secrets in. Of the four read commands only
// the network servers' FTP password is one; a user name, a server or a port is not.
const std::vector<std::string>& secretParameters();

struct RedactedFrame {
    std::vector<uint8_t> bytes;          // the frame as it may be written
    std::vector<std::string> replaced;   // the parameters whose values the marker replaced
};

// A frame that is no T-frame with parameters, or holds no non-empty secret, comes back as it is.
RedactedFrame redactSecrets(std::span<const uint8_t> frame);

} // namespace vlxrec
