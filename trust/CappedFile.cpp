/*
 * Reads a file through a buffer whose size comes from the caller's limit, never from the size the
 * file system reports.
 */
#include "trust/CappedFile.h"

#include <fstream>
#include <system_error>

namespace vlxtrust {

std::optional<std::string> readCappedFile(const std::filesystem::path& path, size_t maxSize)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(maxSize + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets eofbit and failbit, which is the normal case here; only
    // badbit means that reading failed.
    if (in.bad()) return std::nullopt;
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

} // namespace vlxtrust
