#pragma once
// The words a gang station and its workers exchange: how a run ended (outcome), why a
// worker ended without a run that ended by itself (reason), and where a unit's run is
// (phase). Each has one table of names, spelled as the JSON lines, the history, its CSV and
// the plant's records spell them (which never change with the language), and one table of
// texts for people, through the catalogs.
#include <optional>
#include <string>
#include <string_view>

// How a run ended: the result event's outcome, a finished slot's and a record's.
enum class WorkerOutcome {
    Running,        // a record begun and not finished yet
    Confirmed,
    NotConfirmed,
    Refused,
    Cancelled,
    NotStarted,
    Aborted,
    Interrupted,
    NoResult,       // the worker ended without reporting a result
};

const char* outcomeName(WorkerOutcome outcome);
std::optional<WorkerOutcome> outcomeNamed(std::string_view name);

// The --json line's reason, as far as a station tells reasons apart.
enum class WorkerReason {
    NoUnit,
    SeveralUnits,
    UnitBusy,
    LockUnusable,
    NoAccess,
    ImageMismatch,
    ImageUnreadable,
    ImageEmpty,
    ImageNotHeld,
    ControlFile,
    SignatureMissing,
    SignatureInvalid,
    KeyUntrusted,
    ManifestMismatch,
    ManifestUnsafeName,
    TrustedKeysUnusable,
    Downgrade,
    BelowMinimumVersion,
    NoUdevMonitor,
    HistoryServer,
    Release,
    Interrupted,
    Aborted,
};

const char* reasonName(WorkerReason reason);
// Nothing for a reason the station does not tell apart (it is shown as it was written).
std::optional<WorkerReason> reasonNamed(std::string_view name);

// The package check refused the package.
bool isPackageRefusal(WorkerReason reason);
// The operator ended the run (an interrupt, an abort): no refusal of the unit.
bool endedByOperator(WorkerReason reason);
// The unit or its package is refused for as long as it stays plugged in: the version rule.
bool refusedUntilUnplugged(WorkerReason reason);

// A refusal's reason in words, translated; a reason without words of its own as it was written.
std::string refusalText(std::string_view reason);

// Where a unit's run is. Pause: every block is written; the unit is given its pause before
// the restart command.
enum class GangPhase { Starting, Waiting, Transfer, Pause, Restart, ReadBack, Check, Done };

// The phase's word in plain lines and logs, the same in every language: "waiting", "transfer", ...
const char* gangPhaseName(GangPhase phase);
// The phase as the station window shows it, translated ("waiting for the unit", ...); empty when done.
std::string gangPhaseText(GangPhase phase);
