#pragma once
// station.conf: a station's settings, read once when a program starts, and every part of
// the program asks this one structure. The user's $XDG_CONFIG_HOME/vlx730/station.conf
// (~/.config when unset) comes before /etc/vlx730/station.conf.
//
// The files hold lines "key = value"; blank lines and lines starting with '#' are comments.
// The value runs to the end of the line, spaces around it removed; the last line of a key
// wins. The keys: `history-server` (HistoryServerSetting.h), `minimum-version`
// (app/VersionRule.h), `group` and `release-from-server` (ReleaseFollowing.h), "slot
// <ID_PATH>" (PortSlots.h), `alarm-command` (AlarmCommand.h), `lot`, `work-order` and
// `operator` (SharedStationOptions.h) and `ask-at-start` (the station window's lot dialog).
// Any other key gives a warning: a typo such as "histroy-server" would otherwise go
// unnoticed.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// The key of the oldest package version a station sends (see app/VersionRule.h).
inline constexpr char kMinimumVersionKey[] = "minimum-version";
// The key that has the station window ask for the lot, work order and operator as it starts.
inline constexpr char kAskAtStartKey[] = "ask-at-start";

// A "key = value" line of a station.conf text, key and value trimmed, and where it stands
// ("path:N") for warnings.
struct ConfigLine {
    std::string where;
    std::string key;
    std::string value;
};

// One station.conf as it was read.
struct StationConfigFile {
    std::string path;
    mode_t mode = 0;
    std::vector<ConfigLine> lines;
    // Why someone other than root and this user could have written it; empty when nobody could.
    std::string otherWriter{};
};

struct StationSetting {
    std::string value;
    std::string source;   // the file's path
};

struct StationConfig {
    std::vector<StationConfigFile> files;   // the ones that could be read, the user's first
    // Every problem found reading them (a file unusable or written by another user, a line
    // malformed, a key unknown), one line each, for the program to show once.
    std::vector<std::string> warnings;

    // The value of `key` in the first file that sets it; nothing when none does.
    std::optional<StationSetting> find(const std::string& key) const;
    // The file that sets `key` first, for what its mode tells; nullptr when none does.
    const StationConfigFile* fileSetting(const std::string& key) const;
};

// Reads the user's and the system's station.conf.
StationConfig readStationConfig();

// Whether a setting's value says yes: "yes", "true", "1" or "on".
bool isYesSetting(const std::string& value);

// The "key = value" lines of a station.conf text, in order. Blank lines and comments are
// skipped; lines too long or without '=' are skipped with a warning when `warnings` is given.
std::vector<ConfigLine> configLines(const std::string& text, const std::string& path, std::vector<std::string>* warnings);

// The value of `key` in a station.conf text; nothing when it has no such line. Lines longer
// than kMaxConfigLine are refused (a warning), as is a file of more than kMaxConfigSize;
// unknown keys are warned of.
std::optional<std::string> configValue(const std::string& text, const std::string& key, const std::string& path,
                                       std::vector<std::string>& warnings);

constexpr size_t kMaxConfigLine = 4096;
constexpr size_t kMaxConfigSize = 64 * 1024;

// A station.conf's text; nothing when it does not exist. One that cannot be read, is no
// regular file (a FIFO is not waited on) or is too large gives a warning and counts as
// missing. One that someone other than root and this user could have written (the file
// after links, or its folder, belongs to another user or is writable by group or others) is
// still read, with a warning naming who could: ignoring it would drop its minimum-version
// too, which would let older firmware through rather than keep it out.
std::optional<std::string> readStationConfigFile(const std::string& path, std::vector<std::string>& warnings);

// Why someone other than root and this user could have changed what `path` (with this owner
// and mode, as stat gave them) holds: the file (after links) or the folder it lies in.
// Empty when nobody could.
std::string otherWriterOf(const std::string& path, uid_t owner, mode_t mode);

constexpr char kSystemStationConfig[] = "/etc/vlx730/station.conf";

// $XDG_CONFIG_HOME/vlx730/station.conf, with ~/.config when XDG_CONFIG_HOME is unset.
std::string userStationConfigPath();
