// The control-file reader: any bytes as the content of UpDateMng.txt. The values read must
// be those of a plain model of the rules (lines end at LF, one CR before it is dropped, the
// first tag of the priority list anywhere in the line claims it, the value starts at the
// fifth character), with the numbers converted as strtol does and clamped to 32 bits.
#include "FuzzCheck.h"
#include "package/ControlFileParser.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

namespace {

std::u16string widen(const std::string& bytes)
{
    std::u16string out;
    for (char c : bytes) out.push_back(static_cast<char16_t>(static_cast<uint8_t>(c)));
    return out;
}

int32_t strtolClamped(const std::string& text, int base)
{
    const long v = std::strtol(text.c_str(), nullptr, base);
    return static_cast<int32_t>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
}

struct Model {
    std::optional<std::string> title, version, firmFile;
    int32_t tagN = 0, tagX = 0, tagY = 0;
    std::optional<int32_t> tagC;

    void apply(const std::string& line)
    {
        static constexpr std::array<const char*, 7> kTags{"#T#", "#N#", "#V#", "#X#", "#Y#", "#F#", "#C#"};
        size_t tag = kTags.size();
        for (size_t i = 0; i < kTags.size(); ++i) {
            if (line.find(kTags[i]) != std::string::npos) {
                tag = i;
                break;
            }
        }
        const std::string value = line.size() > 4 ? line.substr(4) : std::string();
        switch (tag) {
        case 0: title = value; break;
        case 1: tagN = strtolClamped(value, 10); break;
        case 2: version = value; break;
        case 3: tagX = strtolClamped(value, 16); break;
        case 4: tagY = strtolClamped(value, 16); break;
        case 5: firmFile = value; break;
        case 6: tagC = strtolClamped(value, 10); break;
        default: break;
        }
    }
};

bool sameText(const std::optional<std::u16string>& got, const std::optional<std::string>& want)
{
    if (got.has_value() != want.has_value()) return false;
    return !got || *got == widen(*want);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The number conversions alone, on the whole input.
    const std::u16string wide = widen(text);
    FUZZ_CHECK(vlxpkg::parseDecimalValue(wide) == strtolClamped(text, 10));
    FUZZ_CHECK(vlxpkg::parseHexValue(wide) == strtolClamped(text, 16));

    std::istringstream in(text);
    const vlxpkg::ControlFileValues got = vlxpkg::readControlLines(in);

    Model want;
    size_t start = 0;
    while (start < text.size()) {
        const size_t lf = text.find('\n', start);
        std::string line = text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        start = lf == std::string::npos ? text.size() : lf + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        want.apply(line);
    }

    FUZZ_CHECK(sameText(got.title, want.title));
    FUZZ_CHECK(sameText(got.version, want.version));
    FUZZ_CHECK(sameText(got.firmFile, want.firmFile));
    FUZZ_CHECK(got.tagN == want.tagN);
    FUZZ_CHECK(got.tagX == want.tagX);
    FUZZ_CHECK(got.tagY == want.tagY);
    FUZZ_CHECK(got.tagC == want.tagC);
    return 0;
}
