#pragma once
// Keys and signatures made with the minisign program, for tests of signed update packages:
// three key pairs ("old" and "new", a site rotating its key, and "other", a key no site
// trusts), manifests written with sha256sum, signing, and folders that trust given keys.
#include "tests/common/ScratchFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

class MinisignKeys {
public:
    MinisignKeys() : m_dir("vlx-trust-keys")
    {
        if (std::system("command -v minisign >/dev/null") != 0)
            throw std::runtime_error("minisign is missing (scripts/debian-packages.txt)");
        for (const char* name : {"old", "new", "other"})
            run("minisign -G -W -p " + quoted(pub(name)) + " -s " + quoted(secret(name)));
    }

    std::filesystem::path pub(const std::string& name) const { return m_dir.path() / (name + ".pub"); }
    std::filesystem::path secret(const std::string& name) const { return m_dir.path() / (name + ".key"); }
    // The key ID as 16 upper-case hex digits. The public key's comment ends with it, but
    // minisign leaves out leading zeros there ("public key 8C4F0ACBD2E1F63").
    std::string keyId(const std::string& name) const
    {
        std::ifstream in(pub(name));
        std::string comment;
        std::getline(in, comment);
        std::string id = comment.substr(comment.find_last_of(' ') + 1);
        if (id.size() < 16) id.insert(0, 16 - id.size(), '0');
        return id;
    }

    // SHA256SUMS of the named files of the package folder, as sha256sum writes it.
    static void writeManifest(const std::filesystem::path& dir, const std::string& names)
    {
        run("cd " + quoted(dir) + " && sha256sum " + names + " > SHA256SUMS");
    }
    // Signs the folder's SHA256SUMS with the trusted comment "release 1.0.0.3"; extra: more
    // minisign options ("-l" for the legacy form).
    void sign(const std::filesystem::path& dir, const std::string& key, const std::string& extra = "") const
    {
        run("minisign -S -s " + quoted(secret(key)) + " -m " + quoted(dir / "SHA256SUMS") + " -t 'release 1.0.0.3' " +
            extra);
    }
    // Makes `folder` trust exactly these keys. Modes 0755 and 0644 whatever the umask: a key
    // folder others may write to is refused.
    void trustIn(const std::filesystem::path& folder, const std::vector<std::string>& keys) const
    {
        namespace fs = std::filesystem;
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
        for (const auto& k : keys) {
            fs::copy_file(pub(k), folder / (k + ".pub"));
            fs::permissions(folder / (k + ".pub"), fs::perms::owner_read | fs::perms::owner_write |
                                                       fs::perms::group_read | fs::perms::others_read);
        }
    }

    // Replaces line `index` (0-based) of the folder's signature file.
    static void editSignatureLine(const std::filesystem::path& dir, size_t index,
                                  const std::function<std::string(std::string)>& edit)
    {
        std::ifstream in(dir / "SHA256SUMS.minisig");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        in.close();
        lines.at(index) = edit(lines.at(index));
        std::string text;
        for (const auto& l : lines) text += l + "\n";
        std::ofstream(dir / "SHA256SUMS.minisig", std::ios::binary | std::ios::trunc) << text;
    }
    // Changes one signature byte: base64 character 20 carries bits 120-125, inside the 64
    // signature bytes that follow the algorithm and the key ID (bytes 10 on).
    static std::string flipSignatureByte(std::string line)
    {
        if (line.size() <= 20) return line + "?";
        line.replace(20, 1, line.at(20) == 'A' ? "B" : "A");
        return line;
    }

    static void run(const std::string& command)
    {
        if (std::system(("(" + command + ") >/dev/null 2>&1").c_str()) != 0)
            throw std::runtime_error("failed: " + command);
    }
    static std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

private:
    ScratchFolder m_dir;
};

} // namespace testsupport
