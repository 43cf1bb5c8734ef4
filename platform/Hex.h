#pragma once
// Hexadecimal text of bytes and digits: digests, key IDs, escapes, serial numbers.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vlx {

enum class HexCase { Lower, Upper };

// The digit of the low four bits of `value`.
char hexDigit(unsigned value, HexCase letters = HexCase::Lower);
// The value of a hexadecimal digit of either case; -1 for any other character.
int hexValue(char32_t c);

// Two digits a byte, first byte first.
std::string hexOf(std::span<const uint8_t> bytes, HexCase letters = HexCase::Lower);
std::string hexOf(std::string_view bytes, HexCase letters = HexCase::Lower);
// The bytes of two digits each, of either case; nothing for an odd count or a character
// that is no digit.
std::optional<std::string> bytesOfHex(std::string_view text);

} // namespace vlx
