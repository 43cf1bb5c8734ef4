#include "platform/UtcTime.h"

#include <cstdio>
#include <ctime>

namespace vlx {
namespace {

// The number written in `count` digits at `pos`; -1 when the text has anything else there.
int digitsAt(std::string_view s, size_t pos, size_t count)
{
    if (pos + count > s.size()) return -1;
    int value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

} // namespace

std::string formatUtcMs(int64_t ms)
{
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

bool isUtcTime(std::string_view text)
{
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (text.size() != kShape.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (kShape[i] == 'd' ? !(text[i] >= '0' && text[i] <= '9') : text[i] != kShape[i]) return false;
    return true;
}

std::optional<int64_t> parseUtcMs(std::string_view text)
{
    if (!isUtcTime(text)) return std::nullopt;
    std::tm tm{};
    tm.tm_year = digitsAt(text, 0, 4) - 1900;
    tm.tm_mon = digitsAt(text, 5, 2) - 1;
    tm.tm_mday = digitsAt(text, 8, 2);
    tm.tm_hour = digitsAt(text, 11, 2);
    tm.tm_min = digitsAt(text, 14, 2);
    tm.tm_sec = digitsAt(text, 17, 2);
    if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60)
        return std::nullopt;
    const std::time_t seconds = timegm(&tm);
    return static_cast<int64_t>(seconds) * 1000 + digitsAt(text, 20, 3);
}

std::optional<std::string> normaliseUtcTime(std::string_view text)
{
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 5, 2);
    const int day = digitsAt(text, 8, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    int hour = 0, minute = 0, second = 0, millis = 0;
    std::string_view rest = text.substr(10);
    if (!rest.empty() && rest.back() == 'Z') rest.remove_suffix(1);
    if (!rest.empty()) {
        if ((rest[0] != 'T' && rest[0] != ' ') || rest.size() < 6 || rest[3] != ':') return std::nullopt;
        hour = digitsAt(rest, 1, 2);
        minute = digitsAt(rest, 4, 2);
        size_t pos = 6;
        if (rest.size() > pos) {
            if (rest[pos] != ':') return std::nullopt;
            second = digitsAt(rest, pos + 1, 2);
            pos += 3;
            if (rest.size() > pos) {
                if (rest[pos] != '.' || rest.size() != pos + 4) return std::nullopt;
                millis = digitsAt(rest, pos + 1, 3);
                pos += 4;
            }
        }
        if (rest.size() != pos || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60 ||
            millis < 0)
            return std::nullopt;
    }
    char out[64];
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, day, hour, minute, second,
                  millis);
    return std::string(out);
}

} // namespace vlx
