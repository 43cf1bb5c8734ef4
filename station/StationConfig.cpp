/*
 * Reads the user's and the system's station.conf into one StationConfig and answers questions
 * about its keys. Each file goes through readConfig, which applies the size limit and looks at who
 * could have written it, then through checkedLines, which splits the text and warns of unknown
 * keys. Problems become warnings rather than errors, so a bad line or file does not stop the rest
 * from being read. Lookups pick one file first and then a line within it.
 */
#include "station/StationConfig.h"

#include "platform/UserDirs.h"
#include "station/AlarmCommand.h"
#include "trust/CappedFile.h"
#include "trust/WritableByOthers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Every key station.conf may hold; any other is a typo worth a warning.
const char* const kKnownKeys[] = {"history-server", kMinimumVersionKey, "group", "release-from-server", kAlarmCommandKey,
                                  "lot",            "work-order",       "operator", kAskAtStartKey};

// Expects a trimmed key. "slot = 3" arrives as "slot", without the blank that must follow it, and
// so counts as unknown.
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
    // '\r' is stripped too, so a file with CRLF line ends reads like any other.
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// `mode` and `otherWriter` are set only when a text is returned.
std::optional<std::string> readConfig(const std::string& path, mode_t& mode, std::string& otherWriter,
                                      std::vector<std::string>& warnings)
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
    otherWriter = otherWriterOf(path, file.owner, file.mode);
    if (const std::string& why = otherWriter; !why.empty())
        warnings.push_back(path + " could have been written by another user: " + why + "; make it writable by its "
                           "owner only");
    mode = file.mode;
    return file.bytes;
}

// The lines of a text, with a warning for each malformed line and each unknown key.
std::vector<ConfigLine> checkedLines(const std::string& text, const std::string& path, std::vector<std::string>& warnings)
{
    std::vector<ConfigLine> lines = configLines(text, path, &warnings);
    for (const auto& line : lines)
        if (!isKnownKey(line.key)) warnings.push_back(line.where + ": unknown key \"" + line.key + "\", ignored");
    return lines;
}

} // namespace

const StationConfigFile* StationConfig::fileSetting(const std::string& key) const
{
    // The order of `files` is the precedence: the user's file is looked at before the system's.
    for (const auto& file : files)
        for (const auto& line : file.lines)
            if (line.key == key) return &file;
    return nullptr;
}

std::optional<StationSetting> StationConfig::find(const std::string& key) const
{
    const StationConfigFile* file = fileSetting(key);
    if (!file) return std::nullopt;
    // Only the chosen file's lines count. With "lot = A" and "lot = B" in the user's file and "lot
    // = C" in the system's, the result is B. A line with an empty value also counts as set and
    // hides the system's.
    std::optional<StationSetting> setting;
    // The last line of the key wins, as in most configuration files.
    for (const auto& line : file->lines)
        if (line.key == key) setting = StationSetting{line.value, file->path};
    return setting;
}

StationConfig readStationConfig()
{
    StationConfig config;
    for (const std::string& path : {userStationConfigPath(), std::string(kSystemStationConfig)}) {
        StationConfigFile file;
        const auto text = readConfig(path, file.mode, file.otherWriter, config.warnings);
        // A missing or unusable file leaves no entry, so `files` may be empty, and the other file
        // still applies.
        if (!text) continue;
        file.path = path;
        file.lines = checkedLines(*text, path, config.warnings);
        config.files.push_back(std::move(file));
    }
    return config;
}

std::vector<ConfigLine> configLines(const std::string& text, const std::string& path, std::vector<std::string>* warnings)
{
    std::vector<ConfigLine> lines;
    const auto warn = [&](std::string what) {
        if (warnings) warnings->push_back(std::move(what));
    };
    size_t lineNumber = 0;
    for (size_t at = 0; at < text.size();) {
        // The end is capped at the text's size, so a last line without '\n' is read too: in
        // "a=1\nb=2" the second line runs from 4 to 7, and `at` becomes 8, which ends the loop.
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        // Counted before any line is skipped, so "path:N" matches the line an editor shows.
        ++lineNumber;
        const std::string where = path + ":" + std::to_string(lineNumber);
        // Measured on the raw line before trimming: 4096 bytes pass, 4097 do not.
        if (line.size() > kMaxConfigLine) {
            warn(where + ": line longer than " + std::to_string(kMaxConfigLine) + " bytes, ignored");
            continue;
        }
        const std::string content = trimmed(line);
        if (content.empty() || content[0] == '#') continue;
        // The first '=' splits the line, so a value may hold more of them: "alarm-command = run
        // --x=1" gives the value "run --x=1".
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
    // Wrapping the text in a config of one file gives it the same last-line-wins rule as find().
    StationConfig config;
    config.files.push_back({path, 0, checkedLines(text, path, warnings)});
    const auto setting = config.find(key);
    if (!setting) return std::nullopt;
    return setting->value;
}

std::optional<std::string> readStationConfigFile(const std::string& path, std::vector<std::string>& warnings)
{
    mode_t mode = 0;
    std::string otherWriter;
    return readConfig(path, mode, otherWriter, warnings);
}

// Looks at the file, then the folder of the path as given, then the folder of the link's target,
// and returns the first reason found. Folders matter because whoever can write to one can replace
// the file in it.
std::string otherWriterOf(const std::string& path, uid_t owner, mode_t mode)
{
    if (std::string why = vlxtrust::writableByOthers(path, owner, mode); !why.empty()) return why;
    std::error_code ec;
    std::vector<std::filesystem::path> folders{std::filesystem::path(path).parent_path()};
    // A link is judged by the folder of the file it leads to as well.
    if (const auto target = std::filesystem::canonical(path, ec); !ec) folders.push_back(target.parent_path());
    for (auto& folder : folders) {
        // A bare file name has no parent path; it lies in the current folder.
        if (folder.empty()) folder = ".";
        struct stat st {};
        // A folder that cannot be examined counts as a reason, so an unknown state is reported
        // rather than passed over.
        if (::stat(folder.c_str(), &st) != 0) return "cannot look at " + folder.string() + ": " + std::strerror(errno);
        if (std::string why = vlxtrust::writableByOthers(folder, st.st_uid, st.st_mode); !why.empty()) return why;
    }
    return {};
}

std::string userStationConfigPath()
{
    return vlx::xdgUserPath("XDG_CONFIG_HOME", ".config", "vlx730/station.conf");
}

bool isYesSetting(const std::string& value)
{
    // The comparison is exact: "Yes" or "ON" means no.
    return value == "yes" || value == "true" || value == "1" || value == "on";
}
