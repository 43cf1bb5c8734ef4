/*
 * Finds a station's settings by reading the user's station.conf and then the system's, stopping at
 * the first that sets the key. The history server is looked up on the command line and in the
 * environment before either file. Text passes from readConfig, which bounds its size, through
 * configLines, which splits it, to configValue, which picks the key's last line. Trouble with a
 * file or a line adds a warning and the search goes on, so an unreadable file acts like a missing
 * one. No state is kept: a lookup that gets as far as the files reads them again.
 */
#include "station/HistoryServerSetting.h"

#include "platform/UserDirs.h"
#include "station/PlantHistory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

// Stripping \r too lets a file with CR LF line ends give the same values; text of nothing but
// blanks gives an empty string.
std::string trimmed(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// The file's text; nothing when it does not exist. Files that cannot be read or are too
// large give a warning and count as missing.
std::optional<std::string> readConfig(const std::string& path, struct stat& st, std::vector<std::string>& warnings)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file, or a path through something that is not a directory, is normal and gets
        // no warning.
        if (errno != ENOENT && errno != ENOTDIR) warnings.push_back(path + ": " + std::strerror(errno));
        return std::nullopt;
    }
    std::string text;
    // Checked on the open descriptor, so the type, size and mode describe the very file being read
    // even if the path is replaced meanwhile.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) warnings.push_back(path + ": not a regular file, ignored");
    if (ok && static_cast<size_t>(st.st_size) > kMaxConfigSize) {
        warnings.push_back(path + ": larger than " + std::to_string(kMaxConfigSize) + " bytes, ignored");
        ok = false;
    }
    char buf[4096];
    while (ok) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            warnings.push_back(path + ": " + std::strerror(errno));
            ok = false;
        }
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        // The size may have grown since fstat.
        if (text.size() > kMaxConfigSize) {
            warnings.push_back(path + ": larger than " + std::to_string(kMaxConfigSize) + " bytes, ignored");
            ok = false;
        }
    }
    ::close(fd);
    // Text read before a failure is dropped, so half a file is never taken for the whole.
    if (!ok) return std::nullopt;
    return text;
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
        // Without a last newline, find() gives npos and min() makes it the text's end: "a\nb"
        // gives lines at 0 and 2, then `at` is 4 and the loop ends.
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
        // Only the first '=' splits the line, so "history-server = host=db port=5432" keeps
        // "host=db port=5432" as its value.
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
        // The warning names the key but not the value, which may hold a password.
        if (!isKnownKey(line.key)) warnings.push_back(line.where + ": unknown key \"" + line.key + "\", ignored");
        // The last line of the key wins, as in most configuration files.
        if (line.key == key) value = line.value;
    }
    return value;
}

std::optional<std::string> readStationConfig(const std::string& path, std::vector<std::string>& warnings)
{
    struct stat st {};
    return readConfig(path, st, warnings);
}

std::string userStationConfigPath()
{
    return vlx::xdgUserPath("XDG_CONFIG_HOME", ".config", "vlx730/station.conf");
}

std::optional<StationSetting> findStationSetting(const std::string& key, std::vector<std::string>& warnings)
{
    for (const std::string& path : {userStationConfigPath(), std::string(kSystemStationConfig)}) {
        struct stat st {};
        const auto text = readConfig(path, st, warnings);
        if (!text) continue;
        // An empty value still counts as set, so a "group =" line in the user's file hides the
        // system's.
        if (auto value = configValue(*text, key, path, warnings)) return StationSetting{std::move(*value), path};
    }
    return std::nullopt;
}

HistoryServerSetting findHistoryServer(const std::optional<std::string>& option, std::vector<std::string>& warnings)
{
    if (option) return {*option, "--history-server"};
    // A variable set to nothing is still non-null here, so it ends the search with no server.
    if (const char* env = std::getenv(kEnvironmentVariable)) return {env, kEnvironmentVariable};
    for (const std::string& path : {userStationConfigPath(), std::string(kSystemStationConfig)}) {
        struct stat st {};
        const auto text = readConfig(path, st, warnings);
        if (!text) continue;
        const auto value = configValue(*text, kKey, path, warnings);
        if (!value) continue;
        // As ssh does with keys: a password in a file that others may read is worth a word.
        if ((st.st_mode & (S_IRGRP | S_IROTH)) && connectionHasPassword(*value))
            warnings.push_back(path + ": holds a password that other users can read; make it readable by its owner only (chmod 600)");
        return {*value, path};
    }
    return {};
}


// Case counts: "Yes" or "ON" is a no.
bool isYesSetting(const std::string& value)
{
    return value == "yes" || value == "true" || value == "1" || value == "on";
}
