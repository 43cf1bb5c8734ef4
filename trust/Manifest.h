#pragma once
// The package's manifest SHA256SUMS, as sha256sum writes it: one line per file,
// "<64 hex digits>  <name>" (text mode) or "<64 hex digits> *<name>" (binary mode). Names are
// plain file names of the package's folder.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlxtrust {

struct ManifestEntry {
    std::string name;
    std::string sha256;   // 64 lower-case hex digits
};

struct ManifestParse {
    std::optional<std::vector<ManifestEntry>> entries;
    std::string error;         // why the manifest was refused
    bool unsafeName = false;   // refused for a name (unsafe or listed twice) rather than its form
};

constexpr size_t kMaxManifestSize = 1024 * 1024;
// A package is a handful of files; more lines than this are refused unread.
constexpr size_t kMaxManifestLines = 64;
// No file of a package is larger than the largest image a unit takes (256 MiB); a listed
// file over it is refused without being read.
constexpr uint64_t kMaxListedFileSize = uint64_t{256} * 1024 * 1024;

ManifestParse parseManifest(std::string_view text);

// Not empty, not "." or "..", no '/', no '\\', no control character (NUL, CR, LF, ...).
bool isPlainFileName(std::string_view name);

} // namespace vlxtrust
