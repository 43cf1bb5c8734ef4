#pragma once
// Waiting for something another thread or process does: the condition is checked until it
// holds or a generous bound has passed. The bound only keeps a broken program from hanging the
// suite; a test that passes never comes near it.
#include "tests/common/ScratchFolder.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace testsupport {

inline constexpr std::chrono::seconds kEventBound{30};

inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound = kEventBound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Until the file (written by another process) holds `text`.
inline bool fileGainsText(const std::filesystem::path& path, const std::string& text,
                          std::chrono::milliseconds bound = kEventBound)
{
    return eventually([&] { return readFile(path).find(text) != std::string::npos; }, bound);
}

} // namespace testsupport
