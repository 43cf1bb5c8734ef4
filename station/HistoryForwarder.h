#pragma once
// Forwards the local history's unsent records to the plant's server, oldest first, in
// batches of one transaction each, and marks them sent. A record the server refuses for
// itself is marked rejected, with the server's message, and the others go on: one bad
// record never holds back the ones after it. The local file stays the spool:
// while the server cannot be reached, records wait there and go out on a later call. Any
// loop can call forwardPending() with the time it can spare; a call never takes much longer
// than that, and while the server is known to be down (a recent failure) it returns at once,
// trying again only after a back-off that grows with each failure.
#include "station/PlantHistory.h"
#include "station/RunHistory.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class HistoryForwarder {
public:
    struct Settings {
        std::string connection;          // libpq connection string or postgresql:// URI
        int connectTimeoutMs = 2000;     // also the most one call spends on a server that does not answer
        uint64_t firstBackoffMs = 30'000;
        uint64_t maxBackoffMs = 300'000;
        int batchSize = 500;             // records per transaction
    };

    struct Result {
        int sent = 0;                    // records stored on the server by this call
        int64_t unsent = 0;              // records still waiting in the spool
        // Why records stay in the spool: the server's failure, or that it is still in its
        // back-off after one; nothing when the call did not fail.
        std::optional<std::string> spooledWhy;
        bool newFailure = false;         // this call found the server failing (not merely backing off)
        int rejected = 0;                // records the server refused in this call
        int64_t rejectedTotal = 0;       // records the spool holds as rejected
    };

    HistoryForwarder(RunHistory& spool, Settings settings);
    ~HistoryForwarder();
    HistoryForwarder(const HistoryForwarder&) = delete;
    HistoryForwarder& operator=(const HistoryForwarder&) = delete;

    // Sends unsent records until none is left or `budgetMs` has passed (a connection
    // counts against it, at most connectTimeoutMs).
    Result forwardPending(int budgetMs);

    // Whether the spool held unsent records at the end of the last call (true before the first).
    bool hasUnsent() const { return m_unsentKnown != 0; }
    // The server, without its password, for messages.
    const std::string& server() const { return m_server; }

private:
    RunHistory& m_spool;
    const Settings m_settings;
    const std::string m_server;
    std::unique_ptr<PlantHistory> m_plant;
    uint64_t m_retryAfterMs = 0;     // clock tick before which the server is not tried again
    uint64_t m_backoffMs;
    std::string m_lastFailure;
    int64_t m_unsentKnown = -1;      // -1: not looked yet
};
