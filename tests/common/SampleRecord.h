#pragma once
// A run record as the history tests build them: one unit's run at one time, with the
// control file's version, an image digest and a host filled in.
#include "station/RunHistory.h"

#include <optional>
#include <string>

namespace testsupport {

// `status` none: a run that found no unit (port -1); otherwise a run on port 1.
inline RunRecord record(const std::string& serial, const std::string& started, std::optional<int32_t> status)
{
    RunRecord r;
    r.serial = serial;
    r.startedUtc = started;
    r.status = status;
    r.port = status ? 1 : -1;
    r.controlVersion = "1.00";
    r.imageSha256 = std::string(64, 'a');
    r.host = "bench-1";
    return r;
}

} // namespace testsupport
