#include "trust/TrustedKeys.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vlxtrust {
namespace {

// Reads at most one byte more than a key file may have, so an oversized file is refused
// without reading it whole.
std::optional<std::string> readSmallFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(kMaxMinisignFileSize + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return std::nullopt;
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

} // namespace

std::vector<std::filesystem::path> defaultTrustedKeyFolders()
{
    return {"/etc/vlx730/trusted-keys", "/usr/share/vlx730/trusted-keys"};
}

TrustedKeys loadTrustedKeys(const std::vector<std::filesystem::path>& folders)
{
    TrustedKeys out;
    for (const auto& folder : folders) {
        std::error_code ec;
        if (!std::filesystem::exists(folder, ec)) continue;
        std::vector<std::filesystem::path> files;
        std::filesystem::directory_iterator it(folder, ec), end;
        if (ec) {
            out.problems.push_back({folder, "the folder cannot be read: " + ec.message()});
            continue;
        }
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            if (it->path().extension() == ".pub") files.push_back(it->path());
        }
        if (ec) out.problems.push_back({folder, "the folder cannot be read: " + ec.message()});
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            const auto text = readSmallFile(file);
            if (!text) {
                out.problems.push_back({file, "the key file cannot be read"});
                continue;
            }
            auto parsed = parsePublicKey(*text);
            if (!parsed.value) {
                out.problems.push_back({file, parsed.error});
                continue;
            }
            out.keys.push_back({*parsed.value, file});
        }
    }
    return out;
}

} // namespace vlxtrust
