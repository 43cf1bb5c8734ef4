#include "trust/Digests.h"

#include "platform/Hex.h"

// SHA-256 through OpenSSL's direct SHA256_* calls rather than EVP: EVP first sets up
// OpenSSL's providers, which costs a run about 2 MiB of memory when SHA-256 is the only
// digest it takes (an unsigned package). BLAKE2b-512 is there only for signatures and goes
// through EVP.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <vector>

namespace vlxtrust {
namespace {

constexpr size_t kChunk = 1 << 16;

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Feeds the bytes handed to `feed` through the digest `md`; nothing when libcrypto or the
// source fails.
template <typename Feed>
std::optional<std::vector<uint8_t>> digest(const EVP_MD* md, Feed feed)
{
    DigestContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return std::nullopt;
    if (!feed([&](const uint8_t* data, size_t size) { return EVP_DigestUpdate(ctx.get(), data, size) == 1; }))
        return std::nullopt;
    std::vector<uint8_t> out(static_cast<size_t>(EVP_MD_get_size(md)));
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out.data(), &length) != 1 || length != out.size()) return std::nullopt;
    return out;
}

template <typename Update>
bool feedBytes(std::span<const uint8_t> bytes, Update& update)
{
    for (size_t at = 0; at < bytes.size(); at += kChunk)
        if (!update(bytes.data() + at, std::min(kChunk, bytes.size() - at))) return false;
    return true;
}

template <typename Update>
bool feedFile(const std::filesystem::path& path, Update& update)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<char> buffer(kChunk);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<size_t>(in.gcount());
        if (got > 0 && !update(reinterpret_cast<const uint8_t*>(buffer.data()), got)) return false;
    }
    return in.eof() && !in.bad();
}

template <typename Update>
bool feedDescriptor(int fd, uint64_t maxBytes, Update& update)
{
    std::vector<uint8_t> buffer(kChunk);
    uint64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        total += static_cast<uint64_t>(got);
        if (total > maxBytes || !update(buffer.data(), static_cast<size_t>(got))) return false;
    }
}

// SHA-256 of the bytes handed to `feed`; nothing when the source fails.
template <typename Feed>
std::optional<std::vector<uint8_t>> sha256(Feed feed)
{
    SHA256_CTX ctx;
    if (SHA256_Init(&ctx) != 1) return std::nullopt;
    if (!feed([&](const uint8_t* data, size_t size) { return SHA256_Update(&ctx, data, size) == 1; }))
        return std::nullopt;
    std::vector<uint8_t> out(SHA256_DIGEST_LENGTH);
    if (SHA256_Final(out.data(), &ctx) != 1) return std::nullopt;
    return out;
}

std::optional<Blake2b512Digest> toBlake(const std::optional<std::vector<uint8_t>>& bytes)
{
    if (!bytes || bytes->size() != 64) return std::nullopt;
    Blake2b512Digest out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

} // namespace

std::optional<std::string> sha256Hex(std::span<const uint8_t> bytes)
{
    const auto d = sha256([&](auto update) { return feedBytes(bytes, update); });
    if (!d) return std::nullopt;
    return vlx::hexOf(*d);
}

std::optional<std::string> sha256HexOfFile(const std::filesystem::path& path)
{
    const auto d = sha256([&](auto update) { return feedFile(path, update); });
    if (!d) return std::nullopt;
    return vlx::hexOf(*d);
}

std::optional<std::string> sha256HexOfDescriptor(int fd, uint64_t maxBytes)
{
    const auto d = sha256([&](auto update) { return feedDescriptor(fd, maxBytes, update); });
    if (!d) return std::nullopt;
    return vlx::hexOf(*d);
}

std::optional<Blake2b512Digest> blake2b512(std::span<const uint8_t> bytes)
{
    return toBlake(digest(EVP_blake2b512(), [&](auto update) { return feedBytes(bytes, update); }));
}

std::optional<Blake2b512Digest> blake2b512OfFile(const std::filesystem::path& path)
{
    return toBlake(digest(EVP_blake2b512(), [&](auto update) { return feedFile(path, update); }));
}

} // namespace vlxtrust
