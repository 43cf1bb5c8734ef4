// The reply readers of the USB-serial exchanges: FindReplyParam, GetReplyParamText and
// CheckReplyStatus on any reply bytes. The first byte picks the parameter name ("STATUS",
// "FWV", "SER" or a name taken from the input); the rest is the reply, in a buffer of exactly
// its length so that AddressSanitizer sees any read past it.
#include "FuzzCheck.h"
#include "platform/Text.h"
#include "transfer/ReplyCheck.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kUntouched = 0xA5;

// Where the value that FindReplyParam returned can have come from: a '=' followed by its
// 16-bit length and the same bytes, all inside the reply, behind a name that begins with
// `wanted`.
bool valueLiesInReply(const std::vector<uint8_t>& reply, const std::string& wanted, const uint8_t* value, size_t length)
{
    for (size_t eq = 4; eq + 3 + length <= reply.size(); ++eq) {
        if (reply[eq] != '=') continue;
        if ((size_t{reply[eq + 1]} | (size_t{reply[eq + 2]} << 8)) != length) continue;
        if (length != 0 && std::memcmp(&reply[eq + 3], value, length) != 0) continue;
        const auto nameEnd = reply.begin() + static_cast<std::ptrdiff_t>(eq);
        if (std::search(reply.begin() + 4, nameEnd, wanted.begin(), wanted.end()) != nameEnd) return true;
    }
    return false;
}

bool hasLongDigitRun(const std::string& text)
{
    size_t run = 0;
    for (char c : text) {
        run = (c >= '0' && c <= '9') ? run + 1 : 0;
        if (run > 9) return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::ByteSource in(data, size);
    std::u16string name;
    switch (in.next() % 4) {
    case 0: name = u"STATUS"; break;
    case 1: name = u"FWV"; break;
    case 2: name = u"SER"; break;
    default:
        for (uint8_t c : in.take(in.next() % 8)) name.push_back(c);
        break;
    }
    const auto rest = in.rest();
    const std::vector<uint8_t> reply(rest.begin(), rest.end());
    const auto length = static_cast<int32_t>(reply.size());
    const std::string wanted = vlx::toUtf8(name);

    // FindReplyParam into a buffer as long as the reply, as GetReplyParamText does.
    std::vector<uint8_t> out(reply.size(), kUntouched);
    const int32_t found = FindReplyParam(reply.data(), length, name, out);
    FUZZ_CHECK(found >= -1 && found <= 65535 && found <= length);
    if (found >= 0) {
        const auto n = static_cast<size_t>(found);
        FUZZ_CHECK(valueLiesInReply(reply, wanted, out.data(), n));
        FUZZ_CHECK(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(),
                               [](uint8_t b) { return b == kUntouched; }));
    }

    // A buffer too small for the value is never written past.
    std::vector<uint8_t> small(2, kUntouched);
    const int32_t foundSmall = FindReplyParam(reply.data(), length, name, small);
    FUZZ_CHECK(foundSmall == -1 || foundSmall == found);
    FUZZ_CHECK(found > 2 || foundSmall == found);

    // Empty and negative lengths are empty replies.
    FUZZ_CHECK(FindReplyParam(reply.data(), 0, name, out) == -1);
    FUZZ_CHECK(FindReplyParam(reply.data(), -1 - (length & 0xFF), name, out) == -1);
    FUZZ_CHECK(CheckReplyStatus(reply.data(), -length) == -1 || length == 0);

    // The text: found with at least one byte, cut at the first NUL; otherwise untouched.
    std::u16string text = u"\uFFFFuntouched";
    const int32_t gotText = GetReplyParamText(reply.data(), length, name, text);
    if (found > 0) {
        const auto* chars = reinterpret_cast<const char*>(out.data());
        const std::string value(chars, strnlen(chars, static_cast<size_t>(found)));
        FUZZ_CHECK(gotText == 0);
        FUZZ_CHECK(text == vlx::fromUtf8(value));
    } else {
        FUZZ_CHECK(gotText == -1);
        FUZZ_CHECK(text == u"\uFFFFuntouched");
    }

    // The verdict, against "%d-%d" as sscanf reads it (numbers short enough not to overflow).
    std::u16string status;
    const int32_t statusFound = GetReplyParamText(reply.data(), length, u"STATUS", status);
    const int32_t verdict = CheckReplyStatus(reply.data(), length);
    if (statusFound != 0) {
        FUZZ_CHECK(verdict == -1);
    } else {
        const std::string narrow = vlx::toUtf8(status);
        if (!hasLongDigitRun(narrow)) {
            int first = 0;
            int second = 0;
            const int n = std::sscanf(narrow.c_str(), "%d-%d", &first, &second);
            if (n < 2) {
                FUZZ_CHECK(verdict == -2);
            } else if (second == 0) {
                FUZZ_CHECK(verdict == 0);
            } else {
                // A rejected reply never reads as accepted.
                FUZZ_CHECK(verdict != 0);
                const long long code = static_cast<long long>(first) * 1000 + second;
                if (code != 0 && code >= INT32_MIN && code <= INT32_MAX) FUZZ_CHECK(verdict == code);
            }
        }
    }
    return 0;
}
