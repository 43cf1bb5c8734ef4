#pragma once
// The public keys a site trusts: every *.pub file of the trusted-key folders. A key is known
// by its key ID; a file that is not a valid key is reported and never trusted.
#include "trust/MinisignFiles.h"

#include <filesystem>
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

struct TrustedKeys {
    std::vector<TrustedKey> keys;
    std::vector<KeyFileProblem> problems;   // key files skipped, with the reason
};

// /etc/vlx730/trusted-keys and /usr/share/vlx730/trusted-keys.
std::vector<std::filesystem::path> defaultTrustedKeyFolders();

// The *.pub files of the folders, in name order per folder. A folder that does not exist
// holds no key; one that cannot be read is reported as a problem.
TrustedKeys loadTrustedKeys(const std::vector<std::filesystem::path>& folders);

} // namespace vlxtrust
