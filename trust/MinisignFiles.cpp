/*
 * Splits minisign key and signature files into fixed-size fields, checking their layout but no
 * signature. Both parsers take the same path: cap the size, split into lines, demand an exact line
 * count, then check prefixes, base64, decoded lengths and algorithm letters. The first failed
 * check sets the error and returns with the value empty; the value is filled only once every check
 * has passed.
 */
#include "trust/MinisignFiles.h"

#include "platform/Hex.h"
#include "trust/Base64.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace vlxtrust {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
// The trailing space belongs to the prefix: parseSignature cuts off exactly this many characters,
// and a space left in front of the text would make the global signature fail.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The file's lines without their line ends ("\n" or "\r\n"); a final line end is optional
// and empty lines after the content are ignored.
std::vector<std::string_view> linesOf(std::string_view text)
{
    // The views point into the caller's text, so they must not outlive it.
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // On a last line without '\n', end is text.size(), so start moves past it and the loop
        // stops.
        start = end + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    // substr stops at the end of the text, so a line shorter than the prefix compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

std::string sizeError(const char* what, size_t got, size_t want)
{
    char text[160];
    std::snprintf(text, sizeof text, "%s has %zu bytes, want %zu", what, got, want);
    return text;
}

} // namespace

Parsed<PublicKey> parsePublicKey(std::string_view text)
{
    Parsed<PublicKey> out;
    if (text.size() > kMaxMinisignFileSize) {
        out.error = "the key file is too large";
        return out;
    }
    const auto lines = linesOf(text);
    if (lines.size() < 2) {
        out.error = "the key file is truncated (want a comment line and a key line)";
        return out;
    }
    if (lines.size() > 2) {
        out.error = "the key file has lines after the key";
        return out;
    }
    if (!startsWith(lines[0], kUntrustedPrefix)) {
        out.error = "the key file does not start with \"untrusted comment:\"";
        return out;
    }
    const auto bytes = decodeBase64(lines[1]);
    if (!bytes) {
        out.error = "the key line is not base64";
        return out;
    }
    // 2 algorithm bytes + 8 of key ID + 32 of key = 42. The exact length must be settled before
    // the fixed offsets below are read.
    if (bytes->size() != 42) {
        out.error = sizeError("the key", bytes->size(), 42);
        return out;
    }
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        out.error = "the key's algorithm is not Ed25519 (\"Ed\")";
        return out;
    }
    PublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.keyId.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    out.value = key;
    return out;
}

Parsed<Signature> parseSignature(std::string_view text)
{
    Parsed<Signature> out;
    if (text.size() > kMaxMinisignFileSize) {
        out.error = "the signature file is too large";
        return out;
    }
    const auto lines = linesOf(text);
    if (lines.size() < 4) {
        out.error = "the signature file is truncated (want 4 lines, found " + std::to_string(lines.size()) + ")";
        return out;
    }
    if (lines.size() > 4) {
        out.error = "the signature file has lines after the global signature";
        return out;
    }
    if (!startsWith(lines[0], kUntrustedPrefix)) {
        out.error = "the signature file does not start with \"untrusted comment:\"";
        return out;
    }
    const auto sig = decodeBase64(lines[1]);
    if (!sig) {
        out.error = "the signature line is not base64";
        return out;
    }
    // 2 algorithm bytes + 8 of key ID + 64 of signature = 74, so the signature starts at offset
    // 10.
    if (sig->size() != 74) {
        out.error = sizeError("the signature", sig->size(), 74);
        return out;
    }
    Signature s;
    // This flag decides what gets verified later, the file's bytes or their digest, so an unknown
    // pair of letters is refused, not given a default.
    if ((*sig)[0] == 'E' && (*sig)[1] == 'd') s.prehashed = false;
    else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') s.prehashed = true;
    else {
        out.error = "the signature's algorithm is unknown (want \"Ed\" or \"ED\")";
        return out;
    }
    if (!startsWith(lines[2], kTrustedPrefix)) {
        out.error = "the third line of the signature file is not \"trusted comment: ...\"";
        return out;
    }
    const auto global = decodeBase64(lines[3]);
    if (!global) {
        out.error = "the global signature line is not base64";
        return out;
    }
    if (global->size() != 64) {
        out.error = sizeError("the global signature", global->size(), 64);
        return out;
    }
    std::copy_n(sig->begin() + 2, 8, s.keyId.begin());
    std::copy_n(sig->begin() + 10, 64, s.signature.begin());
    // Copied into a string, since the line is only a view of the input text.
    s.trustedComment = std::string(lines[2].substr(kTrustedPrefix.size()));
    std::copy_n(global->begin(), 64, s.globalSignature.begin());
    out.value = std::move(s);
    return out;
}

std::string keyIdHex(const KeyId& id)
{
    // Reversed for printing only: stored bytes 01 02 03 04 05 06 07 08 give "0807060504030201".
    // Comparisons elsewhere use the stored order.
    const std::vector<uint8_t> mostSignificantFirst(id.rbegin(), id.rend());
    return vlx::hexOf(mostSignificantFirst, vlx::HexCase::Upper);
}

} // namespace vlxtrust
