#pragma once
// A station's forwarding of its local history to the plant's server, with what the operator
// is told of it: a failure once while it stays the same, the server taking records again,
// and the count of records it rejected each time it grows. Both station programs, and a
// single run of vlx730-update with a plant server, forward through it.
#include "station/HistoryForwarder.h"
#include "station/RunHistory.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class StationForwarding {
public:
    struct Step {
        std::vector<std::string> notices;      // lines for the operator, in the order they happened
        int64_t unsent = 0;                    // records still waiting in the local history
        // Why records wait, for a summary: "spooled: ..."; nothing once none waits.
        std::optional<std::string> spooledNote;
    };

    // Forwards `history`'s records to `connection`; `textContext` is the catalog context of
    // the program that shows the notices.
    StationForwarding(RunHistory& history, const std::string& connection, std::string textContext);

    // Sends what waits, within `budgetMs`.
    Step forward(int budgetMs);
    bool hasUnsent() const { return m_forwarder->hasUnsent(); }
    // The server, without its password, for messages.
    const std::string& server() const { return m_forwarder->server(); }

private:
    std::unique_ptr<HistoryForwarder> m_forwarder;
    std::string m_context;
    std::string m_failureShown;       // the server's failure last told
    int64_t m_rejectedShown = 0;      // rejected records last told
};
