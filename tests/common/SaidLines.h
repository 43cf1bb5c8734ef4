#pragma once
// The lines that a part working on threads of its own says (a release follower), kept for the
// test to read while the part goes on.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class SaidLines {
public:
    // What the part is given to say its lines with; `this` outlives the part.
    std::function<void(const std::string&)> sink()
    {
        return [this](const std::string& line) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
            m_said.notify_all();
        };
    }
    // Waits until a line holds `text`; false when none did within `bound` of real time,
    // which only a broken part reaches.
    bool waitFor(const std::string& text, std::chrono::milliseconds bound = std::chrono::seconds(20))
    {
        std::unique_lock lock(m_mutex);
        return m_said.wait_for(lock, bound, [&] {
            return std::any_of(m_lines.begin(), m_lines.end(),
                               [&](const std::string& l) { return l.find(text) != std::string::npos; });
        });
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    // How many of the lines hold `text`.
    long countWith(const std::string& text) const
    {
        std::lock_guard lock(m_mutex);
        return std::count_if(m_lines.begin(), m_lines.end(),
                             [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    // All the lines, one after another.
    std::string all() const
    {
        std::lock_guard lock(m_mutex);
        std::string text;
        for (const auto& line : m_lines) text += line + "\n";
        return text;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_said;
    std::vector<std::string> m_lines;
};

} // namespace testsupport
