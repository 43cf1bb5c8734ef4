#pragma once
// The settings check after an update: reads four groups of the unit's settings over the
// USB command channel and says whether the HTTP(S)-and-FTP advisory is to be shown.
#include "check/VLX730NACommands.h"
#include "check/VLX730NECommands.h"

#include <cstdint>

namespace halvik::com {

// The four settings groups as the unit answered them.
struct SettingsGroups {
    VLX730NE::CmdRCURP currentValues;   // current-value transmission
    VLX730NA::CmdRWARP warnings;        // warning transmission
    VLX730NA::CmdRSUCP recordedData;    // recorded-data transmission
    VLX730NA::CmdRNSRV servers;         // network servers (holds the FTP password)
};

// Reads the four groups from the unit with this serial number. Throws SettingsCheckError
// "ftpSettingsNeedGuidance : -1" (no unit), "... : -2" (serial numbers unreadable) or
// "... : -3" (this serial not connected), the ExecResult of a failed open or run, or
// CommandStatusError naming the command whose reply status is not success. The channel is
// closed on every path.
SettingsGroups readSettingsGroups(uint32_t serial);

// The advisory rule (FtpGuidanceDecision.h) on the groups read.
bool ftpGuidanceNeeded(const SettingsGroups& groups);

// Reads the groups and applies the rule; throws as readSettingsGroups does.
bool ftpSettingsNeedGuidance(uint32_t serial);

} // namespace halvik::com
