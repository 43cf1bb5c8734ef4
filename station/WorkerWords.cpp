/*
 * Maps outcomes, reasons and phases to their fixed names and back, and reasons and phases to
 * translated texts. Each kind has one constant table, which the functions search by value or by
 * name. The names go into stored and exchanged data and stay untranslated; the texts pass through
 * the catalogs only when they are asked for.
 */
#include "station/WorkerWords.h"

#include "platform/Language.h"
#include "platform/Text.h"
#include "platform/TranslatedText.h"
#include "station/NameTable.h"

namespace {

// Every outcome needs a row, since outcomeName uses the entry found without a check. A changed
// name would make lines and records written earlier unreadable to outcomeNamed.
constexpr Named<WorkerOutcome> kOutcomes[] = {
    {WorkerOutcome::Running, "running"},
    {WorkerOutcome::Confirmed, "confirmed"},
    {WorkerOutcome::NotConfirmed, "not-confirmed"},
    {WorkerOutcome::Refused, "refused"},
    {WorkerOutcome::Cancelled, "cancelled"},
    {WorkerOutcome::NotStarted, "not-started"},
    {WorkerOutcome::Aborted, "aborted"},
    {WorkerOutcome::Interrupted, "interrupted"},
    {WorkerOutcome::NoResult, "no-result"},
};

// A reason's words; null: none of its own.
struct Reason {
    // Value and name are called as in Named, so the same lookups serve this table.
    WorkerReason value;
    const char* name;
    const char* text;
};

// Every reason needs a row, as reasonName does not check either. With a null text, refusalText
// shows the name itself, as for "image-empty", unless the reason is one of the package check's.
constexpr Reason kReasons[] = {
    {WorkerReason::NoUnit, "no-unit", "the unit was not found when its run began"},
    {WorkerReason::SeveralUnits, "several-units", "several units were found where one was expected"},
    {WorkerReason::UnitBusy, "unit-busy", "another run is using the unit"},
    {WorkerReason::LockUnusable, "lock-unusable", "the unit's lock file cannot be used"},
    {WorkerReason::NoAccess, "no-access", "no rights to open the unit"},
    {WorkerReason::ImageMismatch, "image-mismatch", "the image is not the one the station checked"},
    {WorkerReason::ImageUnreadable, "image-unreadable", "the image cannot be read"},
    {WorkerReason::ImageEmpty, "image-empty", nullptr},
    {WorkerReason::ImageNotHeld, "image-not-held", nullptr},
    {WorkerReason::ControlFile, "control-file", "the control file cannot be used"},
    // The package check's refusals share one text, which names the reason.
    {WorkerReason::SignatureMissing, "signature-missing", nullptr},
    {WorkerReason::SignatureInvalid, "signature-invalid", nullptr},
    {WorkerReason::KeyUntrusted, "key-untrusted", nullptr},
    {WorkerReason::ManifestMismatch, "manifest-mismatch", nullptr},
    {WorkerReason::ManifestUnsafeName, "manifest-unsafe-name", nullptr},
    {WorkerReason::TrustedKeysUnusable, "trusted-keys-unusable", nullptr},
    {WorkerReason::Downgrade, "downgrade", "the unit runs newer firmware than the package (--allow-downgrade sends it)"},
    {WorkerReason::BelowMinimumVersion, "below-minimum-version", "the package is older than minimum-version"},
    {WorkerReason::NoUdevMonitor, "no-udev-monitor", nullptr},
    {WorkerReason::HistoryServer, "history-server", nullptr},
    {WorkerReason::Release, "release", nullptr},
    {WorkerReason::Interrupted, "interrupted", nullptr},
    {WorkerReason::Aborted, "aborted", nullptr},
};

struct Phase {
    GangPhase value;
    const char* name;
    const char* text;   // in the station window's catalog context
};

// The texts are keys for the catalogs, so rewording one here also loses its translations until the
// catalogs follow.
constexpr Phase kPhases[] = {
    {GangPhase::Starting, "starting", "starting"},
    {GangPhase::Waiting, "waiting", "waiting for the unit"},
    {GangPhase::Transfer, "transfer", "transfer"},
    {GangPhase::Pause, "pause", "pause before the restart"},
    {GangPhase::Restart, "restart", "restart"},
    {GangPhase::ReadBack, "read-back", "read-back"},
    {GangPhase::Check, "check", "settings check"},
    {GangPhase::Done, "done", nullptr},
};

} // namespace

const char* outcomeName(WorkerOutcome outcome)
{
    return entryOf(kOutcomes, outcome)->name;
}

// An unknown name gives nothing rather than a default outcome, so the caller can tell it apart
// from NoResult.
std::optional<WorkerOutcome> outcomeNamed(std::string_view name)
{
    const auto* e = entryNamed(kOutcomes, name);
    return e ? std::optional(e->value) : std::nullopt;
}

const char* reasonName(WorkerReason reason)
{
    return entryOf(kReasons, reason)->name;
}

std::optional<WorkerReason> reasonNamed(std::string_view name)
{
    const auto* e = entryNamed(kReasons, name);
    return e ? std::optional(e->value) : std::nullopt;
}

// A new refusal of the package check has to be listed here as well as in the table; otherwise
// refusalText shows its bare name instead of the shared text.
bool isPackageRefusal(WorkerReason reason)
{
    switch (reason) {
    case WorkerReason::SignatureMissing:
    case WorkerReason::SignatureInvalid:
    case WorkerReason::KeyUntrusted:
    case WorkerReason::ManifestMismatch:
    case WorkerReason::ManifestUnsafeName:
    case WorkerReason::TrustedKeysUnusable: return true;
    default: return false;
    }
}

bool endedByOperator(WorkerReason reason)
{
    return reason == WorkerReason::Interrupted || reason == WorkerReason::Aborted;
}

// Both reasons come from comparing firmware versions, which trying again with the same unit and
// package does not change.
bool refusedUntilUnplugged(WorkerReason reason)
{
    return reason == WorkerReason::Downgrade || reason == WorkerReason::BelowMinimumVersion;
}

std::string refusalText(std::string_view reason)
{
    // Takes a name rather than a value because a worker may report a reason this table does not
    // have; that one falls through to the last line unchanged.
    const auto* e = entryNamed(kReasons, reason);
    // Asked before the reason's own text, since these rows have none: "signature-missing" becomes
    // "the package check refused the package (signature-missing)", while "unit-busy" goes on to
    // "another run is using the unit".
    if (e && isPackageRefusal(e->value))
        return vlx::TranslateFormat("the package check refused the package (%s)", e->name);
    if (e && e->text) return vlx::Translate(e->text);
    return std::string(reason);
}

const char* gangPhaseName(GangPhase phase)
{
    const auto* e = entryOf(kPhases, phase);
    // A phase without a row reads as "done", so a phase left out of the table would look finished
    // in the logs.
    return e ? e->name : "done";
}

std::string gangPhaseText(GangPhase phase)
{
    const auto* e = entryOf(kPhases, phase);
    // The "station" context lets a short word such as "restart" have a translation of its own in
    // the window. Done has no text, which gives the empty string.
    return e && e->text ? vlx::Translate("station", e->text) : std::string();
}
