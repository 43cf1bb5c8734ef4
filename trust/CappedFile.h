#pragma once
// Reads a small file of a package or a key folder without trusting its size.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace vlxtrust {

// The file whole when it is a regular file of at most maxSize bytes. A larger file is read
// up to one byte over, so that its parser refuses it without the rest being read; anything
// that is not a regular file (a folder, a FIFO that would block) or cannot be read gives
// nothing.
std::optional<std::string> readCappedFile(const std::filesystem::path& path, size_t maxSize);

} // namespace vlxtrust
