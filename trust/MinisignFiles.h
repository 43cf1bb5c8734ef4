#pragma once
// The public-key (.pub) and signature (.minisig) files of minisign, read without trusting
// anything in them: each malformed file is refused with the reason.
//
//   key:        untrusted comment line, then base64 of "Ed" | key ID (8) | Ed25519 key (32)
//   signature:  untrusted comment line, then base64 of algorithm (2) | key ID (8) | signature (64),
//               then "trusted comment: TEXT", then base64 of the global signature (64) over
//               signature || TEXT
// The algorithm "Ed" signs the file itself, "ED" signs its BLAKE2b-512 digest.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vlxtrust {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
    KeyId keyId{};
    std::array<uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;   // "ED": over BLAKE2b-512 of the file; "Ed": over the file
    KeyId keyId{};
    std::array<uint8_t, 64> signature{};
    std::string trustedComment;   // the text after "trusted comment: "
    std::array<uint8_t, 64> globalSignature{};
};

// Larger key or signature files are refused unread.
constexpr size_t kMaxMinisignFileSize = 64 * 1024;

template <typename T>
struct Parsed {
    std::optional<T> value;
    std::string error;   // why the file was refused, when value is empty
};

Parsed<PublicKey> parsePublicKey(std::string_view text);
Parsed<Signature> parseSignature(std::string_view text);

// The key ID as minisign prints it: 16 upper-case hex digits, most significant byte first
// (the file stores it little-endian).
std::string keyIdHex(const KeyId& id);

} // namespace vlxtrust
