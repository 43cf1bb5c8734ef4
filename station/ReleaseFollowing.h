#pragma once
// What a station (vlx730-update's or the window's) needs before it follows the plant server's
// releases: the follower's settings from its group, the history server's setting and the
// trusted keys, each missing piece refused with its reason.
#include "station/ReleaseFollower.h"
#include "station/StationConfig.h"

#include <optional>
#include <string>
#include <vector>

// The follower's settings for `group`, the server `historyServer` names (or the environment
// and `config`), and the keys of `trustedKeysDir` (empty: the default folders). `notes`
// gets lines for people: a password others may read, the key files' problems, and where
// the releases come from. Nothing, with `error` set (both in the user's language), without a group, a
// server or a trusted key, or when `trustedKeysDir` is not a folder.
std::optional<ReleaseFollower::Settings> releaseFollowerSettings(const std::string& group,
                                                                 const std::optional<std::string>& historyServer,
                                                                 const StationConfig& config,
                                                                 const std::string& trustedKeysDir,
                                                                 std::vector<std::string>& notes, std::string& error);
