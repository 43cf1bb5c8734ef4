#include "ui/terminal/ReleaseWatch.h"

#include "platform/Clock.h"
#include "platform/ShownText.h"
#include "station/ExitStatus.h"
#include "station/ReleaseServer.h"
#include "ui/terminal/ReleaseLogText.h"

#include <poll.h>

#include <cstdio>

namespace {

constexpr int kConnectTimeoutMs = 2000;
constexpr int kExchangeTimeoutMs = 10'000;
constexpr uint32_t kRetryMs = 1000;

void say(const std::string& text)
{
    std::fprintf(stderr, "vlx730-update: release watch: %s\n", vlx::shownText(text).c_str());
}

// Prints the release changes the log holds after row `last`, and moves `last` on.
bool printNewChanges(ReleaseServer& server, int64_t& last, bool json, std::string& error)
{
    const auto entries = server.log(std::nullopt, kExchangeTimeoutMs, error, last);
    if (!entries) return false;
    for (const auto& e : *entries) {
        last = e.id;
        // A station's move changes no release.
        if (!e.releaseId) continue;
        std::printf("%s\n", json ? releaseLogJson(e).c_str() : releaseLogLine(e).c_str());
    }
    std::fflush(stdout);
    return true;
}

// Prints the changes as they come until the connection fails; why it did.
std::string watchOnce(ReleaseServer& server, int64_t& last, bool json)
{
    std::string error;
    for (;;) {
        if (!printNewChanges(server, last, json, error)) return error;
        // Notifications that came in with the answer of a read wait in libpq, not on the
        // socket: they are taken before waiting.
        std::vector<std::string> payloads;
        while (payloads.empty()) {
            if (!server.connection().takeNotifications(kReleaseChannel, payloads))
                return server.where() + ": the connection was lost";
            if (!payloads.empty()) break;
            pollfd fd{server.connection().socket(), POLLIN, 0};
            if (fd.fd < 0) return server.where() + ": the connection was lost";
            vlx::clock().pollFds(&fd, 1, -1);
        }
    }
}

} // namespace

int watchReleases(const std::string& connection, bool json)
{
    int64_t last = -1;   // the log's newest row when the watch began, then the last one printed
    std::string lastError;
    for (;;) {
        std::string error;
        auto server = ReleaseServer::connect(connection, kConnectTimeoutMs, error);
        // Listen first, then read: a change made between the two is then seen either way.
        if (server && server->listen(kExchangeTimeoutMs, error)) {
            if (last < 0) {
                const auto newest = server->lastLogId(kExchangeTimeoutMs, error);
                if (!newest) {
                    say(error);
                    return kExitRefused;
                }
                last = *newest;
                say("watching " + server->where());
            } else if (!lastError.empty()) {
                say(server->where() + " answers again");
            }
            lastError.clear();
            error = watchOnce(*server, last, json);
        }
        if (error != lastError) say(error + "; trying again every second");
        lastError = error;
        vlx::clock().sleepMs(kRetryMs);
    }
}
