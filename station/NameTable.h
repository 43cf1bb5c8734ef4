#pragma once
// A table of an enum's values with their names on the wire (and any further words), looked
// up either way. An entry is any struct with `value` and `name`.
#include <algorithm>
#include <iterator>
#include <string_view>

template <typename E> struct Named {
    E value;
    const char* name;
};

// The entry of `value`; null when the table has none.
template <typename Table, typename E> const auto* entryOf(const Table& table, E value)
{
    const auto it = std::find_if(std::begin(table), std::end(table), [&](const auto& e) { return e.value == value; });
    return it == std::end(table) ? nullptr : &*it;
}

// The entry named `name`; null when the table has none.
template <typename Table> const auto* entryNamed(const Table& table, std::string_view name)
{
    const auto it = std::find_if(std::begin(table), std::end(table), [&](const auto& e) { return name == e.name; });
    return it == std::end(table) ? nullptr : &*it;
}
