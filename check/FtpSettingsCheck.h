#pragma once
// The settings check after an update: reads four groups of the unit's settings over the
// USB command channel and says whether the HTTP(S)-and-FTP advisory is to be shown.
#include <cstdint>

namespace halvik::com {

// Throws SettingsCheckError "ftpSettingsNeedGuidance : -1" (no unit), "... : -2" (serial
// numbers unreadable) or "... : -3" (this serial not connected), the ExecResult of a failed
// open or run, or CommandStatusError naming the command whose reply status is not success.
// The channel is closed on every path.
bool ftpSettingsNeedGuidance(uint32_t serial);

} // namespace halvik::com
