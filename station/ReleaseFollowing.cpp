/*
 * Gathers what a ReleaseFollower needs and refuses at the first missing piece: the group, then the
 * server, then the trusted keys. A refusal sets error and returns nothing, but notes may already
 * hold lines by then, so they are worth showing in either case. The connect timeout, the retry
 * interval and the changed callback keep their defaults, and the caller sets them if it needs
 * others.
 */
#include "station/ReleaseFollowing.h"

#include "platform/Language.h"
#include "platform/LoginUser.h"
#include "platform/Text.h"
#include "platform/TranslatedText.h"
#include "platform/UserDirs.h"
#include "station/HistoryServerSetting.h"
#include "station/PlantConnection.h"

#include <filesystem>

using vlx::TranslateFormat;

std::optional<ReleaseFollower::Settings> releaseFollowerSettings(const std::string& group,
                                                                 const std::optional<std::string>& historyServer,
                                                                 const StationConfig& config,
                                                                 const std::string& trustedKeysDir,
                                                                 std::vector<std::string>& notes, std::string& error)
{
    if (group.empty()) {
        error = TranslateFormat(
            "--release-from-server needs the station's group (--group G, or group = G in station.conf)");
        return std::nullopt;
    }
    const HistoryServerSetting server = findHistoryServer(historyServer, config, notes);
    if (server.connection.empty()) {
        error = TranslateFormat("--release-from-server needs the plant's server (--history-server, "
                                "VLX730_HISTORY_SERVER or history-server in station.conf)");
        return std::nullopt;
    }
    // A key folder named on the command line that is not there would mean "no key".
    std::error_code ec;
    // With the error_code form a path that cannot be examined does not throw and is refused like
    // one that is no folder.
    if (!trustedKeysDir.empty() && !std::filesystem::is_directory(trustedKeysDir, ec)) {
        error = TranslateFormat("%s is not a folder", trustedKeysDir);
        return std::nullopt;
    }
    ReleaseFollower::Settings settings;
    // A folder given by the caller replaces the default folders and is not added to them.
    settings.keys = vlxtrust::loadTrustedKeys(trustedKeysDir.empty()
                                                  ? vlxtrust::defaultTrustedKeyFolders()
                                                  : std::vector<std::filesystem::path>{trustedKeysDir});
    // The skipped files are noted before the check for an empty key set, so that a refusal for
    // want of a key comes with the reason why a key file did not count.
    for (const auto& p : settings.keys.problems)
        notes.push_back(TranslateFormat("key file %s skipped: %s", p.file.string(), p.reason));
    if (settings.keys.keys.empty()) {
        // Every release must carry a signature the station checks itself.
        error = TranslateFormat(
            "--release-from-server needs a trusted key (--trusted-keys DIR or /etc/vlx730/trusted-keys)");
        return std::nullopt;
    }
    settings.connection = server.connection;
    settings.group = group;
    settings.host = vlx::hostName();
    // ReleaseFollower looks here for a cached release at its start and keeps each release it takes
    // in a folder below.
    settings.cacheFolder = vlx::xdgUserPath("XDG_STATE_HOME", ".local/state", "vlx730/releases");
    notes.push_back(TranslateFormat("following the releases of group %s on %s; cache %s", group,
                                    describeServer(server.connection), settings.cacheFolder.string()));
    return settings;
}
