#pragma once
// --progress json: one JSON object per event of the run, one line each, written and
// flushed at once so that a supervising machine sees it as it happens.
#include "transfer/RunObserver.h"
#include "ui/terminal/GuardedOutput.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

class JsonProgress final : public RunObserver {
public:
    explicit JsonProgress(GuardedOutput& out) : m_out(out) {}

    void onDiscovery(int32_t port) override;
    void onWaitExchange(int32_t result) override;
    void onBlock(int32_t index, int32_t count, int64_t bytes) override;
    void onRestart(int32_t result) override;
    void onReadBackTry(int32_t attempt, bool accepted) override;

    // Events the terminal itself reports.
    void onImage(int64_t size, const std::string& sha256);
    void onResult(int32_t exitStatus, const std::string& outcome, const std::string& serial,
                  std::optional<int32_t> status);
    void onStationWaiting();
    void onStationSkipped(const std::string& why);

private:
    void emit(const std::string& json);

    GuardedOutput& m_out;
    std::atomic<uint64_t> m_transferStartMs{0};
};
