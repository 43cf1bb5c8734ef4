/*
 * Picks the connection string and a label of where it came from. machineHistoryServer reads the
 * station's configuration itself and passes it to findHistoryServer without a command line value,
 * so its search starts at the environment.
 */
#include "station/HistoryServerSetting.h"

#include "station/PlantConnection.h"

#include <sys/stat.h>

#include <cstdlib>

namespace {

constexpr char kEnvironmentVariable[] = "VLX730_HISTORY_SERVER";
constexpr char kKey[] = "history-server";

} // namespace

HistoryServerSetting findHistoryServer(const std::optional<std::string>& option, const StationConfig& config,
                                       std::vector<std::string>& warnings)
{
    if (option) return {*option, "--history-server"};
    if (const char* env = std::getenv(kEnvironmentVariable)) return {env, kEnvironmentVariable};
    const StationConfigFile* file = config.fileSetting(kKey);
    if (!file) return {};
    // Dereferenced unchecked: this relies on `find` having every key that `fileSetting` has.
    const std::string value = config.find(kKey)->value;
    // As ssh does with keys: a password in a file that others may read is worth a word.
    if ((file->mode & (S_IRGRP | S_IROTH)) && connectionHasPassword(value))
        warnings.push_back(file->path + ": holds a password that other users can read; make it readable by its owner only (chmod 600)");
    return {value, file->path};
}

HistoryServerSetting machineHistoryServer(std::vector<std::string>& warnings)
{
    const StationConfig config = readStationConfig();
    // Appended, so warnings the caller already holds stay, and the configuration's own come before
    // one about the password.
    warnings.insert(warnings.end(), config.warnings.begin(), config.warnings.end());
    return findHistoryServer(std::nullopt, config, warnings);
}
