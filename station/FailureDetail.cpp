#include "station/FailureDetail.h"

#include <algorithm>

namespace {

bool isKey(std::string_view key)
{
    if (key.empty() || key.front() == '-' || key.back() == '-') return false;
    for (size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        if (c == '-' && key[i - 1] == '-') return false;
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    return key.front() >= 'a' && key.front() <= 'z';
}

// Written as it is: printable ASCII but the space, '=' and the escape character.
bool plain(unsigned char c)
{
    return c > ' ' && c < 0x7f && c != '%' && c != '=';
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> unescape(std::string_view value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c != '%') {
            if (!plain(c)) return std::nullopt;
            out += static_cast<char>(c);
            continue;
        }
        if (i + 2 >= value.size()) return std::nullopt;
        const int high = hexDigit(value[i + 1]);
        const int low = hexDigit(value[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        const auto byte = static_cast<unsigned char>(high * 16 + low);
        // Only what the writer escapes: a byte that would be written as it is reads once only.
        if (plain(byte)) return std::nullopt;
        out += static_cast<char>(byte);
        i += 2;
    }
    return out;
}

} // namespace

std::string writeFailureDetail(const FailureFields& fields)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string line;
    for (const auto& [key, value] : fields) {
        if (!line.empty()) line += ' ';
        line += key;
        line += '=';
        for (const char ch : value) {
            const auto c = static_cast<unsigned char>(ch);
            if (plain(c)) {
                line += ch;
            } else {
                line += '%';
                line += kHex[c >> 4];
                line += kHex[c & 0xf];
            }
        }
    }
    return line;
}

std::optional<FailureFields> readFailureDetail(std::string_view detail)
{
    if (detail.empty() || detail.size() > kMaxFailureDetailLength) return std::nullopt;
    FailureFields fields;
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(detail.find(' ', start), detail.size());
        const std::string_view pair = detail.substr(start, end - start);
        const size_t equals = pair.find('=');
        if (equals == std::string_view::npos || equals + 1 == pair.size()) return std::nullopt;
        const std::string_view key = pair.substr(0, equals);
        if (!isKey(key) || failureField(fields, key)) return std::nullopt;
        auto value = unescape(pair.substr(equals + 1));
        if (!value || fields.size() == kMaxFailureFields) return std::nullopt;
        fields.emplace_back(std::string(key), std::move(*value));
        if (end == detail.size()) return fields;
        start = end + 1;
    }
}

std::optional<std::string> failureField(const FailureFields& fields, std::string_view key)
{
    for (const auto& [k, v] : fields)
        if (k == key) return v;
    return std::nullopt;
}
