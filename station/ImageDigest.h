#pragma once
// Size and SHA-256 of the firmware image, taken from the bytes that will be sent.
#include <cstdint>
#include <optional>
#include <string>
#include <span>

struct ImageDigest {
    int64_t size = 0;
    std::string sha256;   // 64 lowercase hexadecimal digits
};

// Nothing only when the digest cannot be computed (the crypto library failed).
std::optional<ImageDigest> digestOf(std::span<const uint8_t> image);
