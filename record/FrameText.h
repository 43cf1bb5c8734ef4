#pragma once
// A frame's bytes as a JSON string a person can read: printable ASCII as it is, a backslash
// as "\\", every other byte as "\xNN". Command frames are mostly text, so they stay readable
// in jq or a text viewer, and the form is exact both ways.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vlxrec {

std::string frameText(std::span<const uint8_t> bytes);
// nullopt when `text` is not of that form.
std::optional<std::vector<uint8_t>> frameBytes(std::string_view text);

} // namespace vlxrec
