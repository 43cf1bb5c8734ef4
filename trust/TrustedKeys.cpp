/*
 * Collects public keys from the given folders, in the order of the folders and by path within
 * each. What cannot be read or parsed goes into problems instead of being dropped, because
 * verifyPackage demands signatures as soon as keys or problems has an entry.
 */
#include "trust/TrustedKeys.h"

#include "trust/CappedFile.h"

#include <algorithm>
#include <iterator>
#include <system_error>

namespace vlxtrust {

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
        // A failed increment makes the iterator equal to end, so the loop can finish with ec set;
        // the test after it catches that. Keys found before the failure are still loaded.
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            if (it->path().extension() == ".pub") files.push_back(it->path());
        }
        if (ec) out.problems.push_back({folder, "the folder cannot be read: " + ec.message()});
        // Directory order is unspecified; sorting makes the order of keys and problems repeatable.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            const auto text = readCappedFile(file, kMaxMinisignFileSize);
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
