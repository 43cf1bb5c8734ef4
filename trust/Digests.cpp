/*
 * Computes SHA-256 and BLAKE2b-512 over bytes in memory, a file named by its path or, for SHA-256,
 * an open descriptor. The two hash templates own the state and run init, updates and final. They
 * call a feed callable with an update callable, through which one of the feed functions pushes the
 * input in pieces of at most 64 KiB. A false from either side ends the run with an empty optional,
 * so input that failed halfway yields no digest.
 */
#include "trust/Digests.h"

#include "platform/Hex.h"

// libsodium, the library minisign itself checks with: it sets itself up in a few pages,
// where libcrypto's providers cost a run some 3 MiB of memory.
#include <sodium.h>

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <vector>

namespace vlxtrust {
namespace {

constexpr size_t kChunk = 1 << 16;

// Sets libsodium up once for the process (sodium_init is safe to call from several threads);
// false when it cannot run.
bool sodiumReady()
{
    // sodium_init returns 1 when the library was already set up, which counts as ready too. The
    // static keeps the first answer, so a failure is not tried again.
    static const bool ready = ::sodium_init() >= 0;
    return ready;
}

template <typename Update>
bool feedBytes(std::span<const uint8_t> bytes, Update& update)
{
    // 150000 bytes go out as 65536, 65536 and 18928. An empty span makes no call, which leaves the
    // digest of the empty message.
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
        // A short last read sets failbit together with eofbit, yet its bytes are in the buffer, so
        // they must be fed before the loop tests the stream again.
        if (got > 0 && !update(reinterpret_cast<const uint8_t*>(buffer.data()), got)) return false;
    }
    // The loop also ends on a read error; only reaching the end of the file counts as success.
    return in.eof() && !in.bad();
}

// Reads from the descriptor's current offset to its end and leaves the descriptor open for the
// caller.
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
        // The total is checked before the piece is hashed: exactly maxBytes passes, one byte more
        // fails.
        if (total > maxBytes || !update(buffer.data(), static_cast<size_t>(got))) return false;
    }
}

// SHA-256 of the bytes handed to `feed`; nothing when the source fails.
template <typename Feed>
std::optional<std::vector<uint8_t>> sha256(Feed feed)
{
    crypto_hash_sha256_state state;
    if (!sodiumReady() || crypto_hash_sha256_init(&state) != 0) return std::nullopt;
    if (!feed([&](const uint8_t* data, size_t size) { return crypto_hash_sha256_update(&state, data, size) == 0; }))
        return std::nullopt;
    std::vector<uint8_t> out(crypto_hash_sha256_BYTES);
    if (crypto_hash_sha256_final(&state, out.data()) != 0) return std::nullopt;
    return out;
}

// BLAKE2b-512 of the bytes handed to `feed`, unkeyed, as minisign's prehashed signatures use it.
template <typename Feed>
std::optional<Blake2b512Digest> blake2b512(Feed feed)
{
    static_assert(crypto_generichash_blake2b_BYTES_MAX == std::tuple_size_v<Blake2b512Digest>);
    crypto_generichash_blake2b_state state;
    Blake2b512Digest out{};
    // The digest length is a parameter of BLAKE2b that changes the result, so init and final are
    // given the same size.
    if (!sodiumReady() || crypto_generichash_blake2b_init(&state, nullptr, 0, out.size()) != 0) return std::nullopt;
    if (!feed([&](const uint8_t* data, size_t size) {
            return crypto_generichash_blake2b_update(&state, data, size) == 0;
        }))
        return std::nullopt;
    if (crypto_generichash_blake2b_final(&state, out.data(), out.size()) != 0) return std::nullopt;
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
    // A lambda does not convert to a span, so this picks the template above instead of calling
    // itself.
    return blake2b512([&](auto update) { return feedBytes(bytes, update); });
}

std::optional<Blake2b512Digest> blake2b512OfFile(const std::filesystem::path& path)
{
    return blake2b512([&](auto update) { return feedFile(path, update); });
}

} // namespace vlxtrust
