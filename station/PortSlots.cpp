/*
 * Port strings become slot numbers through two maps: m_named holds the configured numbers, m_given
 * those handed out on demand. The slotNamesOf functions turn configuration lines into the first
 * map, which goes in at construction and is not changed by any method here. Only slotOf fills the
 * second. Nothing locks, so a slotOf call must not overlap another call on the same object.
 */
#include "station/PortSlots.h"

#include "station/StationConfig.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace {

std::string trimmed(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

} // namespace

PortSlots::PortSlots(std::map<std::string, int> named) : m_named(std::move(named)) {}

// Looks up m_named, then m_given, and otherwise takes the lowest free number from 1 up. With one
// port named 2, the first unknown port gets 1 and the next gets 3. Given numbers are not erased,
// so a port keeps its slot while the object lives.
int PortSlots::slotOf(const std::string& port)
{
    if (const auto it = m_named.find(port); it != m_named.end()) return it->second;
    if (const auto it = m_given.find(port); it != m_given.end()) return it->second;
    std::set<int> taken;
    for (const auto& [p, n] : m_named) taken.insert(n);
    for (const auto& [p, n] : m_given) taken.insert(n);
    int slot = 1;
    while (taken.count(slot)) ++slot;
    m_given.emplace(port, slot);
    return slot;
}

std::vector<int> PortSlots::known() const
{
    std::set<int> all;
    for (const auto& [p, n] : m_named) all.insert(n);
    for (const auto& [p, n] : m_given) all.insert(n);
    return {all.begin(), all.end()};
}

std::string PortSlots::portOf(int slot) const
{
    for (const auto* ports : {&m_named, &m_given})
        for (const auto& [p, n] : *ports)
            if (n == slot) return p;
    return {};
}

bool PortSlots::isNamed(int slot) const
{
    return std::any_of(m_named.begin(), m_named.end(), [&](const auto& entry) { return entry.second == slot; });
}

namespace {

std::map<std::string, int> slotNamesOfLines(const std::vector<ConfigLine>& lines, std::vector<std::string>& warnings)
{
    std::map<std::string, int> named;
    for (const auto& line : lines) {
        // A bare "slot" key is let through so that the empty port gets its warning below, while a
        // key such as "slots" is left alone.
        if (line.key != "slot" && !line.key.starts_with("slot ") && !line.key.starts_with("slot\t")) continue;
        const std::string& where = line.where;
        const std::string port = trimmed(line.key.substr(4));
        const std::string& number = line.value;
        int slot = 0;
        const auto [next, error] = std::from_chars(number.data(), number.data() + number.size(), slot);
        if (port.empty() || port.find_first_of(" \t") != std::string::npos) {
            warnings.push_back(where + ": \"slot\" needs one port (udev's ID_PATH), ignored");
            continue;
        }
        // from_chars stops at the first character that is no digit, so "3x" parses as 3 but leaves
        // next short of the end and is refused.
        if (error != std::errc() || next != number.data() + number.size() || slot < 1 || slot > kMaxNamedSlot) {
            warnings.push_back(where + ": the slot of " + port + " is not a number from 1 to " +
                               std::to_string(kMaxNamedSlot) + ", ignored");
            continue;
        }
        // Only another port holding the number is a clash. A port listed twice in one file takes
        // its last valid number.
        const auto clash = std::find_if(named.begin(), named.end(),
                                        [&](const auto& entry) { return entry.second == slot && entry.first != port; });
        if (clash != named.end()) {
            warnings.push_back(where + ": slot " + std::to_string(slot) + " is already the port " + clash->first +
                               ", ignored");
            continue;
        }
        named[port] = slot;
    }
    return named;
}

} // namespace

std::map<std::string, int> slotNamesOf(const std::string& text, const std::string& path, std::vector<std::string>& warnings)
{
    // The lines that are no "key = value" are warned of where the file is read.
    return slotNamesOfLines(configLines(text, path, nullptr), warnings);
}

std::map<std::string, int> slotNamesOf(const StationConfig& config, std::vector<std::string>& warnings)
{
    std::map<std::string, int> named;
    // The system's file first, so that the user's numbers come last and win.
    for (auto file = config.files.rbegin(); file != config.files.rend(); ++file) {
        // If the system's file gives 3 to port A and the user's gives 3 to port B, A's entry is
        // erased and A gets a number from slotOf when first seen.
        for (const auto& [port, slot] : slotNamesOfLines(file->lines, warnings)) {
            // The user's number replaces the system's, for the port and for the number.
            for (auto it = named.begin(); it != named.end();)
                it = it->second == slot ? named.erase(it) : std::next(it);
            named[port] = slot;
        }
    }
    return named;
}
