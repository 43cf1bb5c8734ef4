#include "station/EarlierRun.h"

#include "platform/Clock.h"
#include "platform/UtcTime.h"
#include "station/WorkerWords.h"

#include <algorithm>

bool runCoversPlugging(const EarlierRun& run, const std::string& imageSha256, int64_t pluggedMs)
{
    const auto outcome = outcomeNamed(run.outcome);
    if (outcome != WorkerOutcome::Confirmed && outcome != WorkerOutcome::Running) return false;
    if (imageSha256.empty() || run.imageSha256 != imageSha256) return false;
    return run.lastWrittenMs >= pluggedMs;
}

std::optional<RunRecord> earlierRunOfPlugging(RunHistory& history, const UnitWatch::Unit& unit,
                                              const std::string& imageSha256)
{
    if (!unit.initialisedUsec) return std::nullopt;
    // The plugging's time is on the monotonic clock; the records carry wall-clock times.
    const uint64_t nowTick = vlx::clock().tickMs();
    const int64_t nowWall = vlx::clock().wallMs();
    const uint64_t pluggedTick = *unit.initialisedUsec / 1000;
    if (pluggedTick > nowTick) return std::nullopt;   // not a time of the clock read here
    const int64_t pluggedWall = nowWall - static_cast<int64_t>(nowTick - pluggedTick);

    std::optional<RunRecord> last;
    std::string error;
    if (!history.lastRunOf(unit.identity, last, error) || !last) return std::nullopt;
    const auto started = vlx::parseUtcMs(last->startedUtc);
    if (!started) return std::nullopt;
    const EarlierRun run{last->outcome, last->imageSha256, *started + std::max<int64_t>(0, last->durationMs)};
    if (!runCoversPlugging(run, imageSha256, pluggedWall)) return std::nullopt;
    return last;
}
