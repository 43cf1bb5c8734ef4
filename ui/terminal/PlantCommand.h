#pragma once
// `vlx730-update plant`: sets a plant's server up, makes its logins, and checks it.
//   plant setup --server OWNER_URL
//   plant add-station NAME --group G [--certificate] --server OWNER_URL
//   plant add-desk NAME [--certificate] --server OWNER_URL
//   plant add-reader NAME [--certificate] --server OWNER_URL
//   plant check [--server URL]
#include <string>
#include <vector>

// The command, with its arguments after "plant". The exit status: 0 done (check: as
// expected), 2 refused, kExitPlantDiffers or kExitPlantUnchecked for a check.
int runPlantCommand(const std::vector<std::string>& args);

// The usage text of the plant command.
std::string plantUsage();
