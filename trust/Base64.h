#pragma once
// Strict standard base64 (RFC 4648 alphabet, '=' padding required, no white space), as the
// key and signature files of minisign write it.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vlxtrust {

// Nothing when the text is not canonical base64.
std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text);

} // namespace vlxtrust
