#pragma once
// Checks a minisign signature of some bytes with one public key.
#include "trust/MinisignFiles.h"

#include <cstdint>
#include <span>

namespace vlxtrust {

enum class SignatureCheck {
    Valid,
    BadSignature,        // the signature does not match the bytes (or was made by another key)
    BadTrustedComment,   // the signature matches, the global signature over the trusted comment does not
    CryptoFailure,       // the crypto library could not run the check
};

// The key is not compared with the signature's key ID here: the caller picks the key by it.
SignatureCheck checkSignature(const Signature& signature, const PublicKey& key, std::span<const uint8_t> signedBytes);

// One Ed25519 verification; false for a signature that does not verify and when libcrypto fails.
bool verifyEd25519(const std::array<uint8_t, 32>& key, std::span<const uint8_t> message,
                   std::span<const uint8_t, 64> signature);

} // namespace vlxtrust
