/*
 * Parses a line into a picojson object and looks up fields in one; while parsing, `error` doubles
 * as the failure flag.
 */
#include "station/JsonFields.h"

#include <stdexcept>

namespace jsonfields {

std::optional<picojson::object> objectOfLine(std::string_view line, std::string& error)
{
    // picojson writes here only on failure, so an old message would make a good line look refused.
    error.clear();
    // Leading white space is refused too.
    if (line.empty() || line.front() != '{') {
        error = "not a JSON object";
        return std::nullopt;
    }
    picojson::value v;
    try {
        // picojson refuses nesting deeper than its bound instead of recursing on.
        const auto end = picojson::parse(v, line.begin(), line.end(), &error);
        // For `{"a":1} x` the rest is ` x`, which is refused; a trailing line break passes.
        const auto rest = line.substr(static_cast<size_t>(end - line.begin()));
        if (error.empty() && rest.find_first_not_of(" \t\r\n") != std::string_view::npos)
            error = "text after the JSON object";
    } catch (const std::overflow_error&) {
        error = "a number too large";   // picojson refuses numbers that overflow to infinity
    }
    if (!error.empty()) return std::nullopt;
    if (!v.is<picojson::object>()) {
        error = "not a JSON object";
        return std::nullopt;
    }
    return std::move(v.get<picojson::object>());
}

const picojson::value* find(const picojson::object& o, const char* key)
{
    // The result points into `o` and lasts no longer than that entry.
    const auto it = o.find(key);
    return it == o.end() ? nullptr : &it->second;
}

} // namespace jsonfields
