// The part of the station window's session that follows the plant server's releases: the
// first verified release starts the supervisor, a newer one is taken between units, and no
// new unit starts while the release is paused, withdrawn or fails the check.
#include "ui/station/StationSession.h"

#include "ui/station/StationTexts.h"
#include "station/GangRelease.h"
#include "station/ReleaseFollowing.h"

#include <unistd.h>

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
    // A running supervisor takes a newer release itself, between units.
    if (standing.state != State::Ready || m_gang || m_ending) return;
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

bool StationSession::releaseBeforeWorkers(GangSettings& settings)
{
    const ReleaseFollower::Standing standing = m_follower->standing();
    switch (m_releases.look(standing)) {
    case ReleaseSwitch::Look::Unchanged: return m_releases.usable();
    // Stopped: the follower has said why, and the window shows it.
    case ReleaseSwitch::Look::Held: return false;
    case ReleaseSwitch::Look::Same:
    case ReleaseSwitch::Look::ReleasedAgain: return true;
    case ReleaseSwitch::Look::Newer: break;
    }
    // A newer release: the workers from now on get its folder and its verified bytes, sealed.
    std::string error;
    PackageRefusal refusal;
    const auto package = releaseStationPackage(standing, m_config, error, &refusal);
    if (!package) {
        notice(trf("no new unit is started: %s", error));
        if (!refusal.reason.empty()) recordRefusal(refusal);
        return false;
    }
    const int image = sealImage(package->image, error);
    if (image < 0) {
        notice(trf("cannot hand the image of release %s to the workers (%s); no new unit is started",
                   std::to_string(standing.releaseId), error));
        return false;
    }
    // Running workers hold the image they were handed; the station's copy is no longer needed.
    if (m_imageFd >= 0) ::close(m_imageFd);
    m_imageFd = image;
    handPackageToWorkers(settings, *package, image, m_opts);
    m_releases.take(standing);
    notice(trf("release %s from the next unit on: %s %s, image SHA-256 %s", std::to_string(m_releases.releaseId()),
               package->title, package->version, package->digest.sha256));
    post([this, shown = *package] {
        if (onPackage) onPackage(shown);
    });
    return true;
}
