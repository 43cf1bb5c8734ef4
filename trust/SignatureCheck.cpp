/*
 * Verifies a minisign signature in two steps with the same key: first the signature of the bytes
 * or of their digest, then the global signature that binds the trusted comment to it. Valid needs
 * both, so the comment may be shown as the signer's text only after that result.
 */
#include "trust/SignatureCheck.h"

#include "trust/Digests.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace vlxtrust {

bool verifyEd25519(const std::array<uint8_t, 32>& key, std::span<const uint8_t> message,
                   std::span<const uint8_t, 64> signature)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument is null because Ed25519 does its own hashing; OpenSSL refuses a separate
    // digest here.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // Ed25519 takes the whole message in one call. The result is compared with 1 because errors
    // may be negative, which a plain truth test would take for success.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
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
