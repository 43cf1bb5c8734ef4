#pragma once
// A worker's progress events (`--progress json`): one JSON object a line on its stderr,
// written by the worker as its run goes on and read by the gang station. The writer and the
// reader share the names of the events and of their keys, here and nowhere else.
#include "station/WorkerWords.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class WorkerEventKind { Discovery, Wait, Block, Restart, ReadBack, Image, Result, StationWaiting, StationRefused };

// The event's name on the line: "discovery", "wait", "block", ...
const char* eventName(WorkerEventKind kind);

struct WorkerEvent {
    WorkerEventKind kind = WorkerEventKind::Discovery;
    int64_t timeMs = 0;                  // wall clock, milliseconds since 1970
    std::string serial;                  // the unit's USB serial; empty: not known yet
    int slot = 0;                        // a gang worker's slot; 0: not a gang's worker

    // discovery: the port taken (or, negative, why none was); a run that took one names the
    // history record it began (nothing: none).
    int32_t port = 0;
    std::optional<std::string> record;
    // wait, restart: the exchange's result.
    int32_t result = 0;
    // block: the block written (from 0) of `count`, the bytes sent so far and their rate
    // (bytes per second since the wait exchange).
    int32_t index = 0;
    int32_t count = 0;
    int64_t bytes = 0;
    int64_t rate = 0;
    // read-back: the try (from 1) and whether it was accepted.
    int32_t attempt = 0;
    bool accepted = false;
    // image: the image's size and SHA-256.
    int64_t size = 0;
    std::string sha256;
    // result: the final status (nothing: none), the exit status, how the run ended and how
    // long each phase took (nothing: not reached).
    std::optional<int32_t> status;
    int32_t exitStatus = 0;
    WorkerOutcome outcome = WorkerOutcome::NotStarted;
    struct Phases {
        std::optional<int64_t> transferMs;
        std::optional<int64_t> restartMs;
        std::optional<int64_t> readBackMs;
        std::optional<int64_t> checkMs;
        bool operator==(const Phases&) const = default;
    } phases;
    // station-refused: why the station skipped the unit.
    std::string reason;

    bool operator==(const WorkerEvent&) const = default;
};

// The event's line, without its line end. Only the fields of its kind are written.
std::string writeWorkerEvent(const WorkerEvent& event);

// A line of a worker's stderr read back: an event, or why it is none. A line that is not a
// JSON object is a plain note of the worker; a JSON object that is not a whole event (an
// unknown name, a key missing or of the wrong type, a number out of range) is refused.
struct WorkerLine {
    std::optional<WorkerEvent> event;
    bool jsonObject = false;   // the line was a JSON object, an event or not
    std::string error;         // why it is no event
};
WorkerLine readWorkerEvent(std::string_view line);
