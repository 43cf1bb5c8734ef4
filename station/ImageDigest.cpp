/*
 * Pairs an image's byte count with its SHA-256, both taken from the same span.
 */
#include "station/ImageDigest.h"

#include "trust/Digests.h"

std::optional<ImageDigest> digestOf(std::span<const uint8_t> image)
{
    auto sha256 = vlxtrust::sha256Hex(image);
    if (!sha256) return std::nullopt;
    ImageDigest digest;
    digest.size = static_cast<int64_t>(image.size());
    digest.sha256 = std::move(*sha256);
    return digest;
}
