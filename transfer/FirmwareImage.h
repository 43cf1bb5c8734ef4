#pragma once
// Reading the firmware image whole, into the memory it is sent from.
#include "transfer/HeldImage.h"

#include <cstdint>
#include <memory>
#include <string>

// Largest image whose blocks all get a 16-bit block number (and whose size fits the signed
// 32-bit size field of the block header).
inline constexpr int64_t kMaxFirmwareImageSize = int64_t{0xFFFF - 16 + 1} * 4096;

// The whole file, or nothing when it cannot be opened, is not a regular file, cannot be read
// to its end or is larger than kMaxFirmwareImageSize.
std::shared_ptr<const HeldImage> readFirmwareImage(const std::u16string& path);
