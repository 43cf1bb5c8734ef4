/*
 * Compares two version strings by walking both part by part until a part differs or both run out.
 * A side that has run out matches only zero parts, so 1.0 equals 1.0.0 but is older than 1.0.1.
 */
#include "app/VersionOrder.h"

#include <algorithm>

namespace {

bool isNumber(std::string_view part)
{
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isZero(std::string_view part)
{
    return isNumber(part) && part.find_first_not_of('0') == std::string_view::npos;
}

// Numbers of any length: without their leading zeros, the longer one is the larger.
int compareNumbers(std::string_view a, std::string_view b)
{
    // An all-zero part gives npos, which min caps at the size, so "00" becomes empty and equals
    // "0".
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int compareParts(std::string_view a, std::string_view b)
{
    // A part that is empty or has any non-digit falls back to text order, where "10b" sorts before
    // "9b".
    if (isNumber(a) && isNumber(b)) return compareNumbers(a, b);
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

std::string_view trimmed(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The next part of `rest` (up to its next '.'), removed from it.
std::string_view nextPart(std::string_view& rest)
{
    const size_t dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    // A trailing dot leaves nothing behind, so "1." reads like "1".
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    return part;
}

} // namespace

int compareFirmwareVersions(std::string_view a, std::string_view b)
{
    a = trimmed(a);
    b = trimmed(b);
    while (!a.empty() || !b.empty()) {
        const bool aLeft = !a.empty();
        const bool bLeft = !b.empty();
        const std::string_view pa = aLeft ? nextPart(a) : std::string_view();
        const std::string_view pb = bLeft ? nextPart(b) : std::string_view();
        if (!aLeft) {
            // An empty part is not a zero, so "1" is older than "1..0".
            if (!isZero(pb)) return -1;
            continue;
        }
        if (!bLeft) {
            if (!isZero(pa)) return 1;
            continue;
        }
        if (const int c = compareParts(pa, pb); c != 0) return c;
    }
    return 0;
}
