#pragma once
// The --json summary line of vlx730-update.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TerminalReport {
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
    // Why the program ended without a run that ended by itself: "control-file", "no-unit",
    // "several-units", "unit-busy", "lock-unusable", "image-unreadable", "image-mismatch",
    // "no-udev-monitor", "stopped", "interrupted", "aborted", the package check's refusals
    // ("signature-missing", "signature-invalid", "key-untrusted", "manifest-mismatch",
    // "manifest-unsafe-name", "trusted-keys-unusable"), the version rule's ("downgrade",
    // "below-minimum-version"); nothing otherwise.
    std::optional<std::string> reason;
    // The package's signer; nothing when the package is not signed (or was refused).
    struct Signer {
        std::string key;       // the key ID, 16 hex digits
        std::string comment;   // the signature's trusted comment
    };
    std::optional<Signer> signature;
    // The firmware version the unit reported before the run; nothing when it was not asked
    // (an unsigned package and no minimum version) or did not answer.
    std::optional<std::string> fromVersion;
    // The release of the plant's server whose image the run sent (a station that follows the
    // server); the key is left out otherwise.
    std::optional<int64_t> release;
};

// One line of JSON (UTF-8) with the keys control, port, status, serial (a number), serial_hex
// (the same serial as people see it, 8 upper-case hex digits), advisory, boxes, area, history,
// check, record, record_error, reason, signature ({"key", "comment"} or null) and from_version.
std::string FormatTerminalReport(const TerminalReport& report);
