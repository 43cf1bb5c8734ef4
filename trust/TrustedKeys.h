#pragma once
// The public keys a site trusts: every *.pub file of the trusted-key folders. A key is known
// by its key ID; a file that is not a valid key is reported and never trusted.
//
// A key folder is a root of trust only when no one but its owner can change it: the folder,
// each key file and, for a key file that is a symbolic link, the file it leads to and the
// folder that file is in must belong to root or to the user running the program and must not
// be writable by group or others. A folder or key file that breaks this rule, or that cannot
// be looked at or read, makes the keys unusable: the package is refused rather than checked
// against fewer keys, or against none.
#include "trust/MinisignFiles.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vlxtrust {

struct TrustedKey {
    PublicKey key;
    std::filesystem::path file;
};

struct KeyFileProblem {
    std::filesystem::path file;
    std::string reason;
};

// Why the trusted keys cannot be relied on: the folder or file, and a sentence naming it
// and the error.
struct KeysUnusable {
    std::filesystem::path path;
    std::string why;
};

struct TrustedKeys {
    std::vector<TrustedKey> keys;
    std::vector<KeyFileProblem> problems;   // malformed key files, skipped, with the reason
    std::optional<KeysUnusable> unusable;   // set: no package may pass on these keys
};

// /etc/vlx730/trusted-keys and /usr/share/vlx730/trusted-keys.
std::vector<std::filesystem::path> defaultTrustedKeyFolders();

// The *.pub files of the folders, in name order per folder. Only a folder that does not
// exist (ENOENT, or the path itself is no folder) holds no key; any other failure to look at
// a folder (a folder on its path that cannot be entered, is no folder, a loop of links, a
// link to nothing), a folder above it that others may rename entries in, or a failure to read
// a key file in it sets `unusable`. A caller that names one folder itself refuses a
// path that is no folder before it gets here.
TrustedKeys loadTrustedKeys(const std::vector<std::filesystem::path>& folders);

} // namespace vlxtrust
