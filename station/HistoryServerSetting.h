#pragma once
// Where a station finds its plant's history server, first match wins: the command line
// (--history-server), the environment (VLX730_HISTORY_SERVER), the user's
// $XDG_CONFIG_HOME/vlx730/station.conf (~/.config when unset), then /etc/vlx730/station.conf.
// An empty value at any of these says "no server" and ends the search.
//
// station.conf holds lines "key = value"; blank lines and lines starting with '#' are
// comments. The key read here is `history-server`; the value runs to the end of the line,
// spaces around it removed. A key the program does not know gives a warning (a typo such as
// "histroy-server" would otherwise go unnoticed). The other keys (`minimum-version`,
// `group`, `release-from-server`) are read by findStationSetting.
#include <optional>
#include <string>
#include <vector>

struct HistoryServerSetting {
    std::string connection;   // empty: no server
    std::string source;       // "--history-server", "VLX730_HISTORY_SERVER" or the file's path
};

// The key of the oldest package version a station sends (see app/VersionRule.h).
inline constexpr char kMinimumVersionKey[] = "minimum-version";

struct StationSetting {
    std::string value;
    std::string source;   // the file's path
};
// The value of `key` in the first station.conf that sets it, the user's before the
// system's; nothing when neither does. Problems with the files go to `warnings`, as above.
std::optional<StationSetting> findStationSetting(const std::string& key, std::vector<std::string>& warnings);
// Whether a setting's value says yes: "yes", "true", "1" or "on".
bool isYesSetting(const std::string& value);

// `option` is the command line's value, nothing when the option was not given. Problems
// with the files (unreadable, malformed, a password others may read) go to `warnings`,
// one line each, without the password.
HistoryServerSetting findHistoryServer(const std::optional<std::string>& option, std::vector<std::string>& warnings);

// A "key = value" line of a station.conf text, key and value trimmed, and where it stands
// ("path:N") for warnings.
struct ConfigLine {
    std::string where;
    std::string key;
    std::string value;
};
// The "key = value" lines of a station.conf text, in order. Blank lines and comments are
// skipped; lines too long or without '=' are skipped with a warning when `warnings` is given.
std::vector<ConfigLine> configLines(const std::string& text, const std::string& path, std::vector<std::string>* warnings);

// The value of `key` in a station.conf text; nothing when it has no such line. Lines longer
// than kMaxConfigLine are refused (a warning), as is a file of more than kMaxConfigSize.
std::optional<std::string> configValue(const std::string& text, const std::string& key, const std::string& path,
                                       std::vector<std::string>& warnings);

constexpr size_t kMaxConfigLine = 4096;
constexpr size_t kMaxConfigSize = 64 * 1024;

// A station.conf's text; nothing when it does not exist. One that cannot be read, is no
// regular file (a FIFO is not waited on), is too large, or that someone other than root and
// this user could have written (the file after links, or its folder, belongs to another user
// or is writable by group or others) gives a warning and counts as missing.
std::optional<std::string> readStationConfig(const std::string& path, std::vector<std::string>& warnings);

constexpr char kSystemStationConfig[] = "/etc/vlx730/station.conf";

// $XDG_CONFIG_HOME/vlx730/station.conf, with ~/.config when XDG_CONFIG_HOME is unset.
std::string userStationConfigPath();

