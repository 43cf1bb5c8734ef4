#include "trust/TrustedKeys.h"

#include "trust/CappedFile.h"
#include "trust/WritableByOthers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace vlxtrust {
namespace {

// Whoever may rename entries of a folder above the key folder can move the keys away (and
// the package then passes unsigned) or put another folder in their place. Each existing
// folder above it must belong to root or this user and be writable by no one else, unless
// it is sticky (as /tmp is), where others cannot rename what is not theirs.
std::string ancestorProblem(const std::filesystem::path& folder)
{
    std::filesystem::path above;
    for (const auto& part : std::filesystem::absolute(folder).parent_path()) {
        above /= part;
        struct stat info {};
        if (::stat(above.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};   // judged below
        const mode_t judged = (info.st_mode & S_ISVTX) != 0 ? info.st_mode & ~(S_IWGRP | S_IWOTH) : info.st_mode;
        if (std::string why = writableByOthers(above, info.st_uid, judged); !why.empty()) return why;
    }
    return {};
}

// A symbolic link on the folder's path that leads nowhere: the keys were meant to be where it
// points (an unmounted share, a removed folder), so that is no absent folder. Empty when the
// path ends at an entry that truly does not exist.
std::string danglingLink(const std::filesystem::path& folder)
{
    std::filesystem::path prefix;
    for (const auto& part : std::filesystem::absolute(folder)) {
        prefix /= part;
        struct stat entry {};
        if (::lstat(prefix.c_str(), &entry) != 0) return {};
        struct stat target {};
        if (S_ISLNK(entry.st_mode) && ::stat(prefix.c_str(), &target) != 0 && errno == ENOENT)
            return prefix.string() + " is a symbolic link to something that does not exist";
    }
    return {};
}

// The folder, as a root of trust: nothing when it is absent, otherwise the reason it cannot
// serve (empty when it can).
std::optional<std::string> folderProblem(const std::filesystem::path& folder)
{
    std::error_code ec;
    const auto resolved = std::filesystem::canonical(folder, ec);
    for (const auto& path : ec ? std::vector{folder} : std::vector{folder, resolved})
        if (auto why = ancestorProblem(path); !why.empty()) return why;
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT) {
            if (auto why = danglingLink(folder); !why.empty()) return why;
            return std::nullopt;
        }
        // ENOTDIR here: a folder on the way is something else. Only the path itself not
        // being a folder (below) counts as no folder.
        return "cannot look at " + folder.string() + ": " + std::strerror(error);
    }
    if (!S_ISDIR(info.st_mode)) return std::nullopt;
    return writableByOthers(folder, info.st_uid, info.st_mode);
}

// A key file that is a link is judged by the file it leads to and the folder that file is in.
std::string linkTargetProblem(const std::filesystem::path& file)
{
    std::error_code ec;
    if (!std::filesystem::is_symlink(file, ec)) return {};
    const auto target = std::filesystem::canonical(file, ec);
    if (ec) return "cannot follow " + file.string() + ": " + ec.message();
    struct stat info {};
    const auto folder = target.parent_path();
    if (::stat(folder.c_str(), &info) != 0) return "cannot look at " + folder.string() + ": " + std::strerror(errno);
    return writableByOthers(folder, info.st_uid, info.st_mode);
}

} // namespace

std::vector<std::filesystem::path> defaultTrustedKeyFolders()
{
    return {"/etc/vlx730/trusted-keys", "/usr/share/vlx730/trusted-keys"};
}

TrustedKeys loadTrustedKeys(const std::vector<std::filesystem::path>& folders)
{
    TrustedKeys out;
    const auto unusable = [&](const std::filesystem::path& path, std::string why) {
        out.keys.clear();
        out.unusable = KeysUnusable{path, std::move(why)};
        return out;
    };
    for (const auto& folder : folders) {
        const auto problem = folderProblem(folder);
        if (!problem) continue;
        if (!problem->empty()) return unusable(folder, *problem);
        std::error_code ec;
        std::vector<std::filesystem::path> files;
        std::filesystem::directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".pub") files.push_back(it->path());
        if (ec) return unusable(folder, "cannot list " + folder.string() + ": " + ec.message());
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            const CappedFile text = readCappedFile(file, kMaxMinisignFileSize);
            if (!text.ok()) return unusable(file, text.why);
            if (auto why = writableByOthers(file, text.owner, text.mode); !why.empty()) return unusable(file, why);
            if (auto why = linkTargetProblem(file); !why.empty()) return unusable(file, why);
            auto parsed = parsePublicKey(text.bytes);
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
