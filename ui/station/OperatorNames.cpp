/*
 * Keeps a short most-recent-first list in a text file. rememberOperatorName() reads the old list
 * through readOperatorNames(), reorders it in memory and replaces the whole file.
 */
#include "ui/station/OperatorNames.h"

#include "platform/PrivateFolders.h"
#include "platform/UserDirs.h"
#include "station/StationLot.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

std::string operatorNamesPath()
{
    return vlx::xdgUserPath("XDG_STATE_HOME", ".local/state", "vlx730/station-operators");
}

std::vector<std::string> readOperatorNames(const std::string& path)
{
    std::vector<std::string> names;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    // The size is tested first, so a full list reads no further line. Of duplicate lines the
    // first, newest one stays.
    while (names.size() < kMaxOperatorNames && std::getline(in, line))
        if (isLotText(line) && std::find(names.begin(), names.end(), line) == names.end()) names.push_back(line);
    return names;
}

bool rememberOperatorName(const std::string& path, const std::string& name, std::string& error)
{
    if (!isLotText(name)) return true;
    std::vector<std::string> names = readOperatorNames(path);
    // Erasing before inserting moves a known name to the front: A, B, C with C remembered becomes
    // C, A, B.
    std::erase(names, name);
    names.insert(names.begin(), name);
    if (names.size() > kMaxOperatorNames) names.resize(kMaxOperatorNames);
    std::error_code ec;
    if (!vlx::makePrivateFolders(std::filesystem::path(path).parent_path(), ec)) {
        error = path + ": " + ec.message();
        return false;
    }
    const std::string written = path + ".new";
    {
        std::ofstream out(written, std::ios::binary | std::ios::trunc);
        for (const auto& n : names) out << n << '\n';
        // Flushing brings a write error to light before the rename can replace the old list.
        out.flush();
        if (!out) {
            error = written + ": cannot be written";
            std::remove(written.c_str());
            return false;
        }
    }
    if (std::rename(written.c_str(), path.c_str()) != 0) {
        // The message is built before std::remove(), which may change errno.
        error = path + ": " + std::strerror(errno);
        std::remove(written.c_str());
        return false;
    }
    return true;
}
