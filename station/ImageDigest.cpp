#include "station/ImageDigest.h"

// OpenSSL's SHA-256: the maintained, audited implementation the distribution already ships
// and updates, with hardware acceleration where the CPU has it. Its direct SHA256_* calls
// rather than EVP: EVP first sets up OpenSSL's providers, which costs a run about 2 MiB of
// memory for the one digest it takes.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

std::optional<ImageDigest> digestOf(const std::vector<uint8_t>& image)
{
    SHA256_CTX ctx;
    unsigned char md[SHA256_DIGEST_LENGTH];
    if (SHA256_Init(&ctx) != 1 || SHA256_Update(&ctx, image.data(), image.size()) != 1 || SHA256_Final(md, &ctx) != 1)
        return std::nullopt;

    ImageDigest digest;
    digest.size = static_cast<int64_t>(image.size());
    static const char kHex[] = "0123456789abcdef";
    for (const unsigned char byte : md) {
        digest.sha256 += kHex[byte >> 4];
        digest.sha256 += kHex[byte & 0x0F];
    }
    return digest;
}
