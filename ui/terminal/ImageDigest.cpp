/*
 * Hashes the file in pieces of 64 KiB, so memory use does not grow with the image. The size is
 * counted from the very bytes that were hashed, so both results describe the same read. The owning
 * pointers close the file and free the context on every return.
 */
#include "ui/terminal/ImageDigest.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <memory>

// OpenSSL's EVP interface: the maintained, audited SHA-256 the distribution already ships
// and updates, with hardware acceleration where the CPU has it.
std::optional<ImageDigest> digestOfFile(const std::string& path)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rbe"), &std::fclose);
    if (!file) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;

    ImageDigest digest;
    std::array<unsigned char, 65536> buffer{};
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
        if (EVP_DigestUpdate(ctx.get(), buffer.data(), n) != 1) return std::nullopt;
        digest.size += static_cast<int64_t>(n);
    }
    // fread returns 0 at the end of the file and on an error alike; without this test a partial
    // read would yield a digest.
    if (std::ferror(file.get())) return std::nullopt;

    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int mdLength = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md.data(), &mdLength) != 1) return std::nullopt;
    static const char kHex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < mdLength; ++i) {
        // High half first: the byte 0xA3 becomes "a3".
        digest.sha256 += kHex[md[i] >> 4];
        digest.sha256 += kHex[md[i] & 0x0F];
    }
    return digest;
}
