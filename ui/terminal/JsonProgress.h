#pragma once
// --progress json: one JSON object per event of the run, one line each, written and
// flushed at once so that a supervising machine sees it as it happens. Every event names
// its unit (its USB serial, once known) and, in a gang station's worker, the slot, so that
// lines of several runs can be told apart without rewriting them. The result event carries
// how long each phase of the run took, measured between the run's events. The lines are
// the worker protocol's (station/WorkerEvent.h), which the gang station reads.
#include "station/WorkerEvent.h"
#include "transfer/RunObserver.h"
#include "ui/terminal/GuardedOutput.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

class JsonProgress final : public RunObserver {
public:
    explicit JsonProgress(GuardedOutput& out) : m_out(out) {}

    // The unit the events belong to (set before the run, or at discovery) and the slot.
    void setUnit(const std::string& serial);
    void setSlot(int slot) { m_slot = slot; }
    // The history record of the run that discovery has just begun; named in the discovery event.
    void setRecord(const std::optional<std::string>& recordId);

    void onDiscovery(int32_t port) override;
    void onWaitExchange(int32_t result) override;
    void onBlock(int32_t index, int32_t count, int64_t bytes) override;
    void onRestart(int32_t result) override;
    void onReadBackTry(int32_t attempt, bool accepted) override;

    // Events the terminal itself reports.
    void onImage(int64_t size, const std::string& sha256);
    void onResult(int32_t exitStatus, WorkerOutcome outcome, const std::string& serial,
                  std::optional<int32_t> status);
    void onStationWaiting();
    void onStationSkipped(const std::string& why);

private:
    // Writes the event with its time, unit and slot.
    void emit(WorkerEvent event);

    GuardedOutput& m_out;
    mutable std::mutex m_mutex;
    std::string m_serial;
    int m_slot = 0;
    std::optional<std::string> m_record;
    // Ticks at which the phases began; 0 while not reached.
    uint64_t m_transferStartMs = 0;
    uint64_t m_restartStartMs = 0;
    uint64_t m_readBackStartMs = 0;
    uint64_t m_readBackEndMs = 0;
};
