#pragma once
// Checks shared by the targets that decode T-command payloads: what a decoded parameter set
// may hold, and that its text, integer and status views agree with the raw values.
#include "FuzzCheck.h"
#include "comlib/Tcmd.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// True for an optional sign followed by one or more ASCII digits and nothing else.
inline bool isDecimalText(const std::string& s)
{
    size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    if (i == s.size()) return false;
    return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(i), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

inline void checkViews(const halvik::com::TcmdPrms& prms)
{
    for (const auto& [name, value] : prms) {
        const auto text = prms.getString(name);
        FUZZ_CHECK(text != nullptr);
        const auto nul = std::find(value.begin(), value.end(), uint8_t{0});
        FUZZ_CHECK(*text == std::string(value.begin(), nul));

        const auto number = prms.getInt(name);
        if (!isDecimalText(*text)) {
            FUZZ_CHECK(number == nullptr);
        } else {
            const long long exact = text->size() <= 12 ? std::strtoll(text->c_str(), nullptr, 10) : INT64_MAX;
            if (exact >= INT32_MIN && exact <= INT32_MAX) {
                FUZZ_CHECK(number != nullptr && *number == exact);
            }
        }
    }
    FUZZ_CHECK(prms.getString("\x01no such name") == nullptr);
    FUZZ_CHECK(prms.getInt("\x01no such name") == nullptr);

    // The status: two 4-digit fields of a 9-character text, or the sub-code of the first fault.
    int calls = 0;
    int32_t subcode = 0;
    const auto factory = [&](int32_t sub) {
        ++calls;
        subcode = sub;
        return halvik::com::ComLibException(4, sub);
    };
    try {
        const auto [first, second] = prms.getStatusValues(factory);
        const auto text = prms.getString("STATUS");
        FUZZ_CHECK(text && text->size() == 9 && calls == 0);
        char digits[16];
        std::snprintf(digits, sizeof digits, "%04u", unsigned{first});
        FUZZ_CHECK(text->compare(0, 4, digits) == 0);
        std::snprintf(digits, sizeof digits, "%04u", unsigned{second});
        FUZZ_CHECK(text->compare(5, 4, digits) == 0);
    } catch (const halvik::com::ComLibException& e) {
        FUZZ_CHECK(calls == 1 && e.m_code == 4 && e.m_subcode == subcode);
        FUZZ_CHECK(subcode >= 1 && subcode <= 4);
        FUZZ_CHECK((subcode == 1) == (prms.count("STATUS") == 0));
        if (subcode >= 3) FUZZ_CHECK(prms.getString("STATUS")->size() == 9);
    }
}

} // namespace fuzz
