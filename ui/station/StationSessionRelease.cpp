// The part of the station window's session that follows the plant server's releases: the
// first verified release starts the station core, which takes a newer one between units; the
// window is told why no new unit starts while the release is paused, withdrawn or fails the
// check.
#include "ui/station/StationSession.h"

#include "ui/station/StationTexts.h"
#include "station/ReleaseFollowing.h"

namespace {

using stationui::trf;
using State = ReleaseFollower::Standing::State;

} // namespace

bool StationSession::followReleases(std::string& error)
{
    std::vector<std::string> warnings;
    auto settings = releaseFollowerSettings(m_opts.group, m_opts.historyServer, m_config, m_opts.trustedKeysDir, warnings, error);
    for (const auto& w : warnings) notice(w);
    if (!settings) return false;
    // Both come from the follower's thread; the window hears of them on its own.
    settings->changed = [this] { post([this] { releaseChanged(); }); };
    m_follower = std::make_unique<ReleaseFollower>(std::move(*settings), [this](const std::string& text) { notice(text); });
    m_core.followReleases(m_follower.get(), &m_releases);
    m_follower->start();
    return true;
}

void StationSession::releaseChanged()
{
    if (!m_follower) return;
    const ReleaseFollower::Standing standing = m_follower->standing();
    // A cached release waits for the server's first answer, which may have paused it.
    if (!m_follower->firstLookDone()) return;
    std::string held;
    if (standing.state == State::Stopped) held = standing.why;
    if (held != m_heldShown) {
        m_heldShown = held;
        if (onReleaseHeld) onReleaseHeld(held);
    }
    // A running core takes a newer release itself, between units.
    if (standing.state != State::Ready || m_core.active() || m_core.ending()) return;
    std::string error;
    PackageRefusal refusal;
    const auto package = releaseStationPackage(standing, m_config, error, &refusal);
    if (!package) {
        if (onNotice) onNotice(error);
        // Recorded once per standing of the follower, however often it is looked at.
        if (!refusal.reason.empty() && standing.generation != m_refusedGeneration) {
            m_refusedGeneration = standing.generation;
            recordRefusal(refusal);
        }
        return;
    }
    m_releases.take(standing);
    if (!start(*package, error)) {
        if (onNotice) onNotice(error);
        return;
    }
    if (onPackage) onPackage(*package);
}

// On the supervisor's thread: a newer release as its workers get it, or nothing after the
// window was told why not.
std::optional<StationImage> StationSession::checkRelease(const ReleaseFollower::Standing& standing)
{
    std::string error;
    PackageRefusal refusal;
    m_releaseChecked = releaseStationPackage(standing, m_config, error, &refusal);
    if (!m_releaseChecked) {
        notice(trf("no new unit is started: %s", error));
        if (!refusal.reason.empty()) recordRefusal(refusal);
        return std::nullopt;
    }
    return stationImageOf(*m_releaseChecked);
}
