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

// A finished record with a value in every field a station writes, each unlike a new
// record's (the role that sent it is the server's to set).
inline RunRecord everyField()
{
    RunRecord r;
    r.id = "0871d8b4-77a1-43df-930b-9fdabea1373d";
    r.startedUtc = "2026-12-16T23:35:02.271Z";
    r.durationMs = 22426;
    r.serial = "00012AB5";
    r.port = 3;
    r.controlVersion = "1.00";
    r.imageSize = 32768;
    r.imageSha256 = std::string(64, 'b');
    r.status = -12;
    r.advisory = false;
    r.host = "bench-2";
    r.outcome = "refused";
    r.check = "no-advisory";
    r.attempt = 2;
    r.slot = 4;
    r.signerKeyId = "CF35854777983B61";
    r.versionCheck = "downgrade";
    r.fromVersion = "1.10";
    r.downgradeAllowedBy = "operator";
    r.releaseId = 7;
    r.refusal = "downgrade";
    r.lot = "L-2026-50";
    r.reason = "downgrade";
    r.detail = "reported=1.10 expected=1.00";
    r.workOrder = "WO-7731";
    r.operatorName = "Sato";
    return r;
}

} // namespace testsupport
