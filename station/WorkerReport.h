#pragma once
// The --json line of vlx730-update: a single run's summary, and a gang worker's final report
// to its station (the last line of its stdout). The writer and the reader share the keys,
// here and nowhere else.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct WorkerReport {
    int32_t control = 0;
    std::optional<int32_t> port;
    std::optional<int32_t> status;
    uint32_t serial = 0;
    std::optional<bool> advisory;
    std::vector<std::u16string> boxes;
    std::u16string area;
    // Why the run could not be recorded in the history, or "spooled: " and why it is kept
    // only locally for now (the plant's server did not take it); nothing when it was
    // recorded (and forwarded, with a server set), or no history is kept.
    std::optional<std::string> historyError;
    // The settings check: "advisory", "no-advisory", "failed", "interrupted"; nothing when none ran.
    std::optional<std::string> check;
    // The history record's id; nothing when the run was not recorded.
    std::optional<std::string> record;
    // Why there is no record although a history is kept ("history: database is locked",
    // "history: disk full"); nothing when the run was recorded, or no history is kept.
    std::optional<std::string> recordError;
    // Why the run did not pass: a refusal's reason (WorkerReason's names, the package
    // check's and the version rule's refusals), or a failure's code (RunFailure.h); nothing
    // for a confirmed run whose settings check did not fail.
    std::optional<std::string> reason;
    // The failure's particulars (FailureDetail.h: "block=11/64 tries=3"); nothing when there
    // is nothing to add.
    std::optional<std::string> detail;
    // The package's signer; nothing when the package is not signed (or was refused).
    struct Signer {
        std::string key;       // the key ID, 16 hex digits
        std::string comment;   // the signature's trusted comment
        bool operator==(const Signer&) const = default;
    };
    std::optional<Signer> signature;
    // The firmware version the unit reported before the run; nothing when it was not asked
    // (an unsigned package and no minimum version) or did not answer.
    std::optional<std::string> fromVersion;
    // The release of the plant's server whose image the run sent (a station that follows the
    // server); the key is left out otherwise.
    std::optional<int64_t> release;

    bool operator==(const WorkerReport&) const = default;
};

// One line of JSON (UTF-8), without its line end, with the keys control, port, status,
// serial (a number), serial_hex (the same serial as people see it, 8 upper-case hex digits),
// advisory, boxes, area, history, check, record, record_error, reason, detail, signature ({"key",
// "comment"} or null), from_version and, for a release, release.
std::string writeWorkerReport(const WorkerReport& report);

// The report of a --json line; nothing (and `error` set) for a line that is not one: no JSON
// object, control or serial missing, a key of the wrong type, a number out of range.
std::optional<WorkerReport> readWorkerReport(std::string_view line, std::string& error);
