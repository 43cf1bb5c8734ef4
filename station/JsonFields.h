#pragma once
// Reading the fields of a JSON object line that another process wrote, checked: a line that
// is no JSON object, a missing field, a value of the wrong type or a number out of the
// field's range is refused with what was wrong, never taken with a default.
#include <picojson.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace jsonfields {

// A field refused: its name and why.
struct Refusal {
    std::string what;
};

// The object of a line holding one JSON object and nothing else; nothing (and `error` set)
// otherwise. Numbers that overflow, nesting too deep and truncated text are refused.
std::optional<picojson::object> objectOfLine(std::string_view line, std::string& error);

// The field `key`; null when it is absent.
const picojson::value* find(const picojson::object& o, const char* key);

// A whole number of type T: a JSON number without a fraction that T holds (and a double
// holds exactly).
template <typename T> std::optional<T> wholeNumber(const picojson::value& v)
{
    if (!v.is<double>()) return std::nullopt;
    const double d = v.get<double>();
    const double low = std::max(static_cast<double>(std::numeric_limits<T>::min()), -9.0e15);
    const double high = std::min(static_cast<double>(std::numeric_limits<T>::max()), 9.0e15);
    if (!(d >= low && d <= high) || std::trunc(d) != d) return std::nullopt;
    return static_cast<T>(d);
}

// Reads the fields of one object; the first refusal is kept and ends the reading.
class Reader {
public:
    explicit Reader(const picojson::object& o) : m_o(o) {}

    template <typename T> T number(const char* key)
    {
        const picojson::value* v = find(m_o, key);
        if (!v) return refuse<T>(key, "is missing");
        const auto n = wholeNumber<T>(*v);
        if (!n) return refuse<T>(key, "is not a whole number in range");
        return *n;
    }
    // null or absent: nothing.
    template <typename T> std::optional<T> numberOrNull(const char* key)
    {
        const picojson::value* v = find(m_o, key);
        if (!v || v->is<picojson::null>()) return std::nullopt;
        const auto n = wholeNumber<T>(*v);
        if (!n) return refuse<std::optional<T>>(key, "is not a whole number in range");
        return n;
    }
    std::string text(const char* key)
    {
        const picojson::value* v = find(m_o, key);
        if (!v) return refuse<std::string>(key, "is missing");
        if (!v->is<std::string>()) return refuse<std::string>(key, "is not a string");
        return v->get<std::string>();
    }
    std::optional<std::string> textOrNull(const char* key)
    {
        const picojson::value* v = find(m_o, key);
        if (!v || v->is<picojson::null>()) return std::nullopt;
        if (!v->is<std::string>()) return refuse<std::optional<std::string>>(key, "is not a string");
        return v->get<std::string>();
    }
    bool boolean(const char* key)
    {
        const picojson::value* v = find(m_o, key);
        if (!v) return refuse<bool>(key, "is missing");
        if (!v->is<bool>()) return refuse<bool>(key, "is not true or false");
        return v->get<bool>();
    }
    std::optional<bool> booleanOrNull(const char* key)
    {
        const picojson::value* v = find(m_o, key);
        if (!v || v->is<picojson::null>()) return std::nullopt;
        if (!v->is<bool>()) return refuse<std::optional<bool>>(key, "is not true or false");
        return v->get<bool>();
    }
    // An object field, null or absent: nothing.
    const picojson::object* objectOrNull(const char* key)
    {
        const picojson::value* v = find(m_o, key);
        if (!v || v->is<picojson::null>()) return nullptr;
        if (!v->is<picojson::object>()) return refuse<const picojson::object*>(key, "is not an object");
        return &v->get<picojson::object>();
    }
    const picojson::array* arrayOrNull(const char* key)
    {
        const picojson::value* v = find(m_o, key);
        if (!v || v->is<picojson::null>()) return nullptr;
        if (!v->is<picojson::array>()) return refuse<const picojson::array*>(key, "is not an array");
        return &v->get<picojson::array>();
    }

    template <typename T> T refuse(const std::string& key, const char* why)
    {
        if (m_error.empty()) m_error = "\"" + key + "\" " + why;
        return T{};
    }
    bool ok() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }

private:
    const picojson::object& m_o;
    std::string m_error;
};

// For writers of such lines: a value, or null when there is none.
template <typename T> picojson::value numberOrNull(const std::optional<T>& v)
{
    return v ? picojson::value(static_cast<double>(*v)) : picojson::value();
}
inline picojson::value textOrNull(const std::optional<std::string>& t)
{
    return t ? picojson::value(*t) : picojson::value();
}

} // namespace jsonfields
