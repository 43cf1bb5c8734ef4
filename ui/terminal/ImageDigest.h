#pragma once
// Size and SHA-256 of the firmware image, checked before any device traffic.
#include <cstdint>
#include <optional>
#include <string>

struct ImageDigest {
    int64_t size = 0;
    std::string sha256;   // 64 lowercase hexadecimal digits
};

// Reads the file once; nothing when it cannot be read.
std::optional<ImageDigest> digestOfFile(const std::string& path);
