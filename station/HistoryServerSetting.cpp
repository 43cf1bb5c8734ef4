#include "station/HistoryServerSetting.h"

#include "platform/UserDirs.h"
#include "station/PlantConnection.h"
#include "trust/CappedFile.h"
#include "trust/WritableByOthers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

constexpr char kEnvironmentVariable[] = "VLX730_HISTORY_SERVER";
constexpr char kKey[] = "history-server";
// Every key station.conf may hold; any other is a typo worth a warning.
const char* const kKnownKeys[] = {kKey, kMinimumVersionKey, "group", "release-from-server"};

bool isKnownKey(const std::string& key)
{
    // "slot <port> = <number>" names a port (PortSlots.h).
    if (key.starts_with("slot ") || key.starts_with("slot\t")) return true;
    for (const char* known : kKnownKeys)
        if (key == known) return true;
    return false;
}

std::string trimmed(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// Why another user could have written what `path` holds: the file (after links) or the
// folder it lies in may be changed by someone other than root and this user. Empty when
// neither may.
std::string otherWriterOf(const std::string& path, uid_t owner, mode_t mode)
{
    if (std::string why = vlxtrust::writableByOthers(path, owner, mode); !why.empty()) return why;
    std::error_code ec;
    std::vector<std::filesystem::path> folders{std::filesystem::path(path).parent_path()};
    // A link is judged by the folder of the file it leads to as well.
    if (const auto target = std::filesystem::canonical(path, ec); !ec) folders.push_back(target.parent_path());
    for (auto& folder : folders) {
        if (folder.empty()) folder = ".";
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) return "cannot look at " + folder.string() + ": " + std::strerror(errno);
        if (std::string why = vlxtrust::writableByOthers(folder, st.st_uid, st.st_mode); !why.empty()) return why;
    }
    return {};
}

// The file's text; nothing when it does not exist. A file that cannot be read, is no regular
// file (a FIFO would stall the program) or is too large gives a warning and counts as
// missing. One that another user could have written is still read, with a warning naming
// who could: ignoring it would drop its minimum-version too, which would let older firmware
// through rather than keep it out.
std::optional<std::string> readConfig(const std::string& path, mode_t& mode, std::vector<std::string>& warnings)
{
    const vlxtrust::CappedFile file = vlxtrust::readCappedFile(path, kMaxConfigSize);
    if (file.absent()) return std::nullopt;
    if (!file.ok()) {
        // A folder on the way that is no folder: there is no such file.
        struct stat st {};
        if (file.problem == vlxtrust::FileProblem::CannotOpen && ::lstat(path.c_str(), &st) != 0 && errno == ENOTDIR)
            return std::nullopt;
        warnings.push_back(file.why + ", ignored");
        return std::nullopt;
    }
    if (const std::string why = otherWriterOf(path, file.owner, file.mode); !why.empty())
        warnings.push_back(path + " could have been written by another user: " + why + "; make it writable by its "
                           "owner only");
    mode = file.mode;
    return file.bytes;
}

} // namespace

std::vector<ConfigLine> configLines(const std::string& text, const std::string& path, std::vector<std::string>* warnings)
{
    std::vector<ConfigLine> lines;
    const auto warn = [&](std::string what) {
        if (warnings) warnings->push_back(std::move(what));
    };
    size_t lineNumber = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        const std::string where = path + ":" + std::to_string(lineNumber);
        if (line.size() > kMaxConfigLine) {
            warn(where + ": line longer than " + std::to_string(kMaxConfigLine) + " bytes, ignored");
            continue;
        }
        const std::string content = trimmed(line);
        if (content.empty() || content[0] == '#') continue;
        const auto equals = content.find('=');
        if (equals == std::string::npos) {
            warn(where + ": not \"key = value\", ignored");
            continue;
        }
        lines.push_back({where, trimmed(content.substr(0, equals)), trimmed(content.substr(equals + 1))});
    }
    return lines;
}

std::optional<std::string> configValue(const std::string& text, const std::string& key, const std::string& path,
                                       std::vector<std::string>& warnings)
{
    std::optional<std::string> value;
    for (const auto& line : configLines(text, path, &warnings)) {
        if (!isKnownKey(line.key)) warnings.push_back(line.where + ": unknown key \"" + line.key + "\", ignored");
        // The last line of the key wins, as in most configuration files.
        if (line.key == key) value = line.value;
    }
    return value;
}

std::optional<std::string> readStationConfig(const std::string& path, std::vector<std::string>& warnings)
{
    mode_t mode = 0;
    return readConfig(path, mode, warnings);
}

std::string userStationConfigPath()
{
    return vlx::xdgUserPath("XDG_CONFIG_HOME", ".config", "vlx730/station.conf");
}

std::optional<StationSetting> findStationSetting(const std::string& key, std::vector<std::string>& warnings)
{
    for (const std::string& path : {userStationConfigPath(), std::string(kSystemStationConfig)}) {
        mode_t mode = 0;
        const auto text = readConfig(path, mode, warnings);
        if (!text) continue;
        if (auto value = configValue(*text, key, path, warnings)) return StationSetting{std::move(*value), path};
    }
    return std::nullopt;
}

HistoryServerSetting findHistoryServer(const std::optional<std::string>& option, std::vector<std::string>& warnings)
{
    if (option) return {*option, "--history-server"};
    if (const char* env = std::getenv(kEnvironmentVariable)) return {env, kEnvironmentVariable};
    for (const std::string& path : {userStationConfigPath(), std::string(kSystemStationConfig)}) {
        mode_t mode = 0;
        const auto text = readConfig(path, mode, warnings);
        if (!text) continue;
        const auto value = configValue(*text, kKey, path, warnings);
        if (!value) continue;
        // As ssh does with keys: a password in a file that others may read is worth a word.
        if ((mode & (S_IRGRP | S_IROTH)) && connectionHasPassword(*value))
            warnings.push_back(path + ": holds a password that other users can read; make it readable by its owner only (chmod 600)");
        return {*value, path};
    }
    return {};
}


bool isYesSetting(const std::string& value)
{
    return value == "yes" || value == "true" || value == "1" || value == "on";
}
