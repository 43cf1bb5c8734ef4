// The readers of a signed package: any bytes as a minisign key file, a signature file and a
// SHA256SUMS manifest. Whatever they accept must be well formed: base64 that decodes only
// when it is canonical, key IDs of 16 hex digits, one-line trusted comments, manifest names
// that are plain file names listed once, digests of 64 lower-case hex digits.
#include "FuzzCheck.h"
#include "trust/Base64.h"
#include "trust/Manifest.h"
#include "trust/MinisignFiles.h"

#include <set>
#include <string>
#include <string_view>

namespace {

std::string encodeBase64(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t n = (uint32_t{bytes[i]} << 16) | (i + 1 < bytes.size() ? uint32_t{bytes[i + 1]} << 8 : 0) |
                           (i + 2 < bytes.size() ? uint32_t{bytes[i + 2]} : 0);
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[n & 63] : '=';
    }
    return out;
}

bool isUpperHex(std::string_view text)
{
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Every line as base64: what decodes encodes back to the same text.
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (const auto bytes = vlxtrust::decodeBase64(line)) FUZZ_CHECK(encodeBase64(*bytes) == line);
        start = end + 1;
    }

    if (const auto key = vlxtrust::parsePublicKey(text); key.value) {
        const std::string id = vlxtrust::keyIdHex(key.value->keyId);
        FUZZ_CHECK(id.size() == 16 && isUpperHex(id));
    } else {
        FUZZ_CHECK(!key.error.empty());
    }

    if (const auto sig = vlxtrust::parseSignature(text); sig.value) {
        FUZZ_CHECK(sig.value->trustedComment.find('\n') == std::string::npos);
        FUZZ_CHECK(size <= vlxtrust::kMaxMinisignFileSize);
    } else {
        FUZZ_CHECK(!sig.error.empty());
    }

    const auto manifest = vlxtrust::parseManifest(text);
    if (manifest.entries) {
        FUZZ_CHECK(!manifest.entries->empty());
        std::set<std::string> names;
        for (const auto& entry : *manifest.entries) {
            FUZZ_CHECK(vlxtrust::isPlainFileName(entry.name));
            FUZZ_CHECK(entry.name.find('/') == std::string::npos && entry.name != "..");
            FUZZ_CHECK(names.insert(entry.name).second);
            FUZZ_CHECK(entry.sha256.size() == 64);
            for (const char c : entry.sha256) FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        }
    } else {
        FUZZ_CHECK(!manifest.error.empty());
    }
    return 0;
}
