#pragma once
// Why a run did not pass, in three forms: a stable reason code (lower-case words joined by
// '-', the same in every language, in the --json report, the history and the plant's
// records), its particulars (a FailureDetail line, absent when there is nothing to add) and,
// for the operator, a text in their language that says what happened and what to do. One
// table holds every reason a run can fail with; a refusal keeps its own reason name
// (WorkerWords.h) as its code.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the worker saw of its run while it went, as far as a failure's detail needs it.
// Blocks are counted from 0 here; the detail and the texts count them from 1.
struct RunParticulars {
    int32_t blockCount = 0;
    int32_t blocksAccepted = 0;
    std::optional<int32_t> failedBlock;   // the block whose every try failed
    int32_t blockTries = 0;               // the tries of that block
    int32_t readBackTries = 0;            // every try of the version read-back, all read-backs together
    std::optional<std::string> reportedVersion;   // the version the restarted unit reported
    std::string expectedVersion;                  // the package's
    std::optional<std::string> checkCommand;      // the settings command whose reply was refused
    std::optional<int32_t> checkCode;             // the settings check's failure code otherwise
    bool unitGone = false;                        // the unit was no longer on USB when the run ended
};

struct RunFailure {
    std::string reason;
    std::optional<std::string> detail;
    bool operator==(const RunFailure&) const = default;
};

// Every reason code of a failure, in the table's order (for tests and documents).
std::vector<std::string_view> runFailureReasons();
bool isRunFailureReason(std::string_view reason);

// A run whose transfer, restart or read-back ended with `status` (an UpdateStatus code other
// than success).
RunFailure transferFailure(int32_t status, const RunParticulars& particulars);
// A confirmed run whose settings check gave up.
RunFailure checkFailure(const RunParticulars& particulars);

// The operator's text of a run's reason with its detail, translated: a failure's from the
// table, with the detail's values where it holds them (its general text where not), a
// refusal's as refusalText says it. An empty detail is none.
std::string runReasonText(std::string_view reason, std::string_view detail = {});
