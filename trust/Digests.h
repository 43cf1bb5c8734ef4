#pragma once
// SHA-256 and BLAKE2b-512 through libcrypto, of bytes in memory or streamed from a file.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace vlxtrust {

using Blake2b512Digest = std::array<uint8_t, 64>;

// 64 lower-case hex digits; nothing only when libcrypto fails.
std::optional<std::string> sha256Hex(std::span<const uint8_t> bytes);
// The file read in pieces, so a large file needs no buffer of its size; nothing when it
// cannot be read.
std::optional<std::string> sha256HexOfFile(const std::filesystem::path& path);
// The rest of an open file; nothing when it cannot be read or holds more than maxBytes.
std::optional<std::string> sha256HexOfDescriptor(int fd, uint64_t maxBytes);

std::optional<Blake2b512Digest> blake2b512(std::span<const uint8_t> bytes);
std::optional<Blake2b512Digest> blake2b512OfFile(const std::filesystem::path& path);

} // namespace vlxtrust
