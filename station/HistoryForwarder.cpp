/*
 * Drains the local spool to the plant's server in batches, over a connection kept between calls.
 * Each pass reads a batch, connects if needed, stores it, then marks its records as stored or
 * refused in the spool before reading the next. The marking moves the loop on, since unmarked
 * records would be read again. A server failure drops the connection and starts a back-off that
 * later calls respect, while a spool failure ends the call without one. Calls share this state
 * with no lock here, so they must not overlap.
 */
#include "station/HistoryForwarder.h"

#include "platform/Clock.h"

#include <algorithm>
#include <chrono>

namespace {
// With 40 ms of budget left, a batch still gets 250 ms to be stored.
constexpr int64_t kBatchGraceMs = 250;

int64_t realNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

HistoryForwarder::HistoryForwarder(RunHistory& spool, Settings settings)
    : m_spool(spool), m_settings(std::move(settings)), m_server(describeServer(m_settings.connection)),
      m_backoffMs(m_settings.firstBackoffMs)
{
}

HistoryForwarder::~HistoryForwarder() = default;

HistoryForwarder::Result HistoryForwarder::forwardPending(int budgetMs)
{
    Result result;
    // The back-off is a policy wait of the station and follows its clock; the budget is
    // network time and real.
    const uint64_t tick = vlx::clock().tickMs();
    const int64_t deadline = realNowMs() + budgetMs;
    // A failed count keeps the last known one; -1 (not looked yet) is reported as 0 but stays -1
    // in the member, so hasUnsent() stays true.
    const auto countUnsent = [&] {
        std::string ignored;
        m_unsentKnown = m_spool.unforwardedCount(ignored).value_or(m_unsentKnown);
        result.unsent = std::max<int64_t>(m_unsentKnown, 0);
        result.rejectedTotal = m_spool.rejectedCount(ignored).value_or(0);
    };
    // The wait is set before the back-off doubles, so the defaults give 30, 60, 120, 240, then 300
    // s.
    const auto fail = [&](const std::string& why) {
        m_plant.reset();
        m_lastFailure = why;
        m_retryAfterMs = vlx::clock().tickMs() + m_backoffMs;
        m_backoffMs = std::min(m_backoffMs * 2, m_settings.maxBackoffMs);
        result.spooledWhy = why;
        result.newFailure = true;
        countUnsent();
        return result;
    };

    if (tick < m_retryAfterMs) {
        countUnsent();
        // Rounded up so that a wait still running never reads 0 s: 1500 ms shows as 2 s.
        if (result.unsent > 0)
            result.spooledWhy = m_lastFailure + " (tried again in " + std::to_string((m_retryAfterMs - tick + 999) / 1000) + " s)";
        return result;
    }
    for (;;) {
        std::string error;
        const auto batch = m_spool.unforwarded(m_settings.batchSize, error);
        if (!batch) {
            result.spooledWhy = error;
            countUnsent();
            return result;
        }
        if (batch->empty()) break;
        const int64_t left = deadline - realNowMs();
        if (left <= 0) break;
        if (!m_plant || !m_plant->connected()) {
            m_plant = PlantHistory::connect(m_settings.connection,
                                            static_cast<int>(std::min<int64_t>(left, m_settings.connectTimeoutMs)), error);
            if (!m_plant) return fail(error);
        }
        std::vector<RunRecord> records;
        records.reserve(batch->size());
        for (const auto& u : *batch) records.push_back(u.record);
        // A batch may run a little beyond the budget: one cut short would only be sent again.
        const int64_t sendLeft = std::max<int64_t>(deadline - realNowMs(), kBatchGraceMs);
        std::vector<PlantHistory::Rejection> refused;
        if (!m_plant->store(records, static_cast<int>(sendLeft), refused, error)) return fail(error);
        std::vector<UnforwardedRecord> stored;
        std::vector<RejectedRecord> rejected;
        stored.reserve(batch->size());
        // One pass pairs both lists, which needs `refused` in ascending index order: with 1 and 3
        // refused out of four, 0 and 2 are stored.
        for (size_t i = 0, next = 0; i < batch->size(); ++i) {
            if (next < refused.size() && refused[next].index == i) rejected.push_back({(*batch)[i], refused[next++].why});
            else stored.push_back((*batch)[i]);
        }
        // Stored but not marked (the local file failing now) means sending them again later,
        // which the server ignores: the record id is its key.
        if (!m_spool.markForwarded(stored, error, rejected)) {
            result.spooledWhy = error;
            countUnsent();
            return result;
        }
        result.sent += static_cast<int>(stored.size());
        result.rejected += static_cast<int>(rejected.size());
    }
    m_backoffMs = m_settings.firstBackoffMs;
    m_lastFailure.clear();
    countUnsent();
    return result;
}
