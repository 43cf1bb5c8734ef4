#include "station/ImageDigest.h"

#include <openssl/evp.h>

#include <array>
#include <memory>

// OpenSSL's EVP interface: the maintained, audited SHA-256 the distribution already ships
// and updates, with hardware acceleration where the CPU has it.
std::optional<ImageDigest> digestOf(const std::vector<uint8_t>& image)
{
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    if (EVP_DigestUpdate(ctx.get(), image.data(), image.size()) != 1) return std::nullopt;

    ImageDigest digest;
    digest.size = static_cast<int64_t>(image.size());
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int mdLength = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md.data(), &mdLength) != 1) return std::nullopt;
    static const char kHex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < mdLength; ++i) {
        digest.sha256 += kHex[md[i] >> 4];
        digest.sha256 += kHex[md[i] & 0x0F];
    }
    return digest;
}
