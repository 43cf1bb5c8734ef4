#include "trust/SignatureCheck.h"

#include "trust/Digests.h"

#include <sodium.h>

#include <vector>

namespace vlxtrust {

bool verifyEd25519(const std::array<uint8_t, 32>& key, std::span<const uint8_t> message,
                   std::span<const uint8_t, 64> signature)
{
    // Also refuses a key or a signature of small order, or a non-canonical one, as minisign does.
    if (::sodium_init() < 0) return false;
    return crypto_sign_ed25519_verify_detached(signature.data(), message.data(), message.size(), key.data()) == 0;
}

SignatureCheck checkSignature(const Signature& signature, const PublicKey& key, std::span<const uint8_t> signedBytes)
{
    bool matches = false;
    if (signature.prehashed) {
        // The signed message is then the 64 raw digest bytes, not their hex form.
        const auto digest = blake2b512(signedBytes);
        if (!digest) return SignatureCheck::CryptoFailure;
        matches = verifyEd25519(key.key, *digest, signature.signature);
    } else {
        matches = verifyEd25519(key.key, signedBytes, signature.signature);
    }
    if (!matches) return SignatureCheck::BadSignature;

    // The trusted comment is covered by a second signature over the first one and the text,
    // so a comment copied from another signature or edited does not verify.
    std::vector<uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trustedComment.begin(), signature.trustedComment.end());
    if (!verifyEd25519(key.key, global, signature.globalSignature)) return SignatureCheck::BadTrustedComment;
    return SignatureCheck::Valid;
}

} // namespace vlxtrust
