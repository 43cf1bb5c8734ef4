/*
 * Replaces secret values in a single frame with the marker. redactSecrets checks the framing, then
 * walks the parameters and copies them one by one into a new payload, with the marker standing in
 * for a secret's value. Only if something was replaced is a frame assembled anew around that
 * payload. SessionRecording passes its frames through here and lists secretParameters() in the
 * recording's header, so both go by the same names.
 */
#include "record/SecretRedaction.h"

#include "platform/ByteSum.h"
#include "platform/FrameTypes.h"
#include "platform/WireLayout.h"
#include "record/RecordingFormat.h"

#include <algorithm>

namespace vlxrec {
namespace {

constexpr size_t kValueLengthWidth = 2;

// Appends the low `width` bytes, lowest first: 0x0123 in width 2 becomes 23 01. Higher bytes are
// dropped, so the value must fit the width, and the width must not exceed 8.
void putLe(std::vector<uint8_t>& out, uint64_t value, size_t width)
{
    for (size_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The whole name must match, case included; a name that merely begins with a listed one does not
// count.
bool isSecret(std::span<const uint8_t> name)
{
    const std::string text(name.begin(), name.end());
    const auto& secrets = secretParameters();
    return std::find(secrets.begin(), secrets.end(), text) != secrets.end();
}

} // namespace

const std::vector<std::string>& secretParameters()
{
    static const std::vector<std::string> kSecrets{"FTPPW"};
    return kSecrets;
}

RedactedFrame redactSecrets(std::span<const uint8_t> frame)
{
    RedactedFrame out{{frame.begin(), frame.end()}, {}};
    if (frame.size() < 2 || frame[0] != vlx::kFrameStart) return out;
    const auto type = vlx::frameTypeOf(frame[1]);
    if (!type || frame.size() < type->headerSize) return out;
    const uint64_t length = vlx::readLe(frame, vlx::kFrameLengthOffset, type->lengthWidth);
    // The sizes must add up exactly, so a piece of a frame, or two frames in one span, is not
    // parsed.
    if (frame.size() != type->headerSize + length + type->checksumWidth) return out;
    const auto payload = frame.subspan(type->headerSize, length);

    // The payload: "NAME:" then NAME '=' 16-bit length value, for each parameter.
    const auto colon = std::find(payload.begin(), payload.end(), uint8_t{':'});
    if (colon == payload.end()) return out;
    std::vector<uint8_t> rebuilt(payload.begin(), colon + 1);
    size_t pos = static_cast<size_t>(colon - payload.begin()) + 1;
    while (pos < payload.size()) {
        const auto rest = payload.subspan(pos);
        const auto eq = std::find(rest.begin(), rest.end(), uint8_t{'='});
        if (eq == rest.end()) return out;
        const size_t nameLen = static_cast<size_t>(eq - rest.begin());
        if (nameLen + 1 + kValueLengthWidth > rest.size()) return out;
        // With "FTPPW=" 03 00 "abc", nameLen is 5: the length is read at offset 6, the value
        // starts at 8 and pos moves on by 11. The check before this line keeps the read inside
        // `rest`.
        const size_t valueLen = vlx::readLe(rest, nameLen + 1, kValueLengthWidth);
        if (nameLen + 1 + kValueLengthWidth + valueLen > rest.size()) return out;
        const auto name = rest.first(nameLen);
        auto value = rest.subspan(nameLen + 1 + kValueLengthWidth, valueLen);
        const std::span<const uint8_t> marker(reinterpret_cast<const uint8_t*>(kRedactedMarker.data()), kRedactedMarker.size());
        // An empty secret stays empty: whether one is set is what a check reads, not a secret.
        if (valueLen > 0 && isSecret(name)) {
            out.replaced.emplace_back(name.begin(), name.end());
            value = marker;
        }
        rebuilt.insert(rebuilt.end(), name.begin(), name.end());
        rebuilt.push_back('=');
        putLe(rebuilt, value.size(), kValueLengthWidth);
        rebuilt.insert(rebuilt.end(), value.begin(), value.end());
        // Steps by the value's length in the original payload; value.size() may be the marker's by
        // now.
        pos += nameLen + 1 + kValueLengthWidth + valueLen;
    }
    // With nothing replaced, the copy made at the start goes back, its checksum as it came, right
    // or wrong.
    if (out.replaced.empty()) return out;

    std::vector<uint8_t> bytes{vlx::kFrameStart, type->typeChar};
    putLe(bytes, rebuilt.size(), type->lengthWidth);
    bytes.insert(bytes.end(), rebuilt.begin(), rebuilt.end());
    putLe(bytes, vlx::byteSumField(rebuilt, type->checksumWidth), type->checksumWidth);
    out.bytes = std::move(bytes);
    return out;
}

} // namespace vlxrec
