// The part of UpdateProgram that makes a station follow the releases of the plant's server:
// the first verified release before the station starts, a newer one between units, and no
// new unit while its release is paused, withdrawn or fails the check.
#include "ui/terminal/UpdateProgram.h"

#include "ui/terminal/ProgramLine.h"

#include "platform/Clock.h"
#include "platform/ModuleDir.h"
#include "platform/ShownText.h"
#include "platform/Text.h"
#include "station/ReleaseFollowing.h"
#include "station/SealedImage.h"
#include "station/SharedStationOptions.h"

#include <poll.h>
#include <unistd.h>

namespace {

// A station waiting for its first release looks at the follower when it says its standing
// changed, and at least this often.
constexpr int kReleaseLookMs = 1000;

} // namespace

bool UpdateProgram::startFollowingReleases()
{
    if (!m_opts.station || m_opts.imageFd >= 0 || m_opts.slot > 0) return true;
    std::vector<std::string> warnings;
    const StationReleaseChoice choice = stationReleaseChoice(sharedStationOptions(m_opts), m_config);
    if (!choice.follow) return true;
    const std::string& group = choice.group;
    std::string error;
    auto settings = releaseFollowerSettings(group, m_opts.historyServer, m_config, m_opts.trustedKeysDir, warnings, error);
    for (const auto& warning : warnings) m_err.write(shownProgramLine(warning));
    if (!settings) {
        m_err.write(shownProgramLine(error));
        return false;
    }
    settings->changed = [this] { m_releaseChanged.wake(); };
    // The follower speaks from its own thread: a gang station's lines go through its
    // supervisor, which owns the screen; a station's straight to stderr.
    m_follower = std::make_unique<ReleaseFollower>(std::move(*settings), [this](const std::string& text) {
        if (StationCore* core = m_core.load()) core->notify(text);
        else m_err.write(shownProgramLine(text));
    });
    m_follower->start();

    // The station starts with a verified release, from the server or the cache. An interrupt
    // meanwhile stops it as it stops a station waiting for a unit.
    m_inStation.store(true);
    bool announced = false;
    while (!m_stopRequested.load()) {
        m_releaseChanged.drain();
        const ReleaseFollower::Standing standing = m_follower->standing();
        if (standing.state == ReleaseFollower::Standing::State::Ready && m_follower->firstLookDone())
            return useRelease(standing);
        if (!announced && standing.state != ReleaseFollower::Standing::State::Ready) {
            m_err.write(programLine("waiting for a release for group %s", group));
            announced = true;
        }
        // A descriptor of -1 is passed over by poll().
        pollfd fds[2] = {{m_wake.fd(), POLLIN, 0}, {m_releaseChanged.fd(), POLLIN, 0}};
        vlx::clock().pollFds(fds, 2, kReleaseLookMs);
    }
    return false;
}

bool UpdateProgram::loadRelease(const ReleaseFollower::Standing& standing)
{
    vlx::setModuleDirOverride(vlx::fromUtf8(standing.folder.string()));
    // Between units: the control file of the new release, and its verified image bytes.
    if (m_image && m_dlg.ReadControlFile() < 0) {
        reportLine(programLine("release %s: its control file cannot be read from %s; no new unit is started",
                               std::to_string(standing.releaseId), standing.folder.string()));
        return false;
    }
    const auto& image = standing.files->image;
    auto bytes = HeldImage::ofBytes({reinterpret_cast<const uint8_t*>(image.data()), image.size()});
    m_dlg.UseFirmwareImage(bytes);
    m_image = digestOf(bytes->bytes());
    m_imageStamp = stampOf(vlx::toUtf8(vlx::joinPath(GetModuleDir(), m_dlg.m_strFirmFile)));
    return true;
}

bool UpdateProgram::useRelease(const ReleaseFollower::Standing& standing)
{
    const bool switching = m_image.has_value();
    if (!loadRelease(standing)) return false;
    m_releases.take(standing);
    if (switching)
        reportLine(programLine("release %s from the next unit on: %s %s, image SHA-256 %s",
                               std::to_string(m_releases.releaseId()),
                               standing.files->product, standing.files->version, m_image->sha256));
    return true;
}

bool UpdateProgram::followReleaseBetweenUnits()
{
    const ReleaseFollower::Standing standing = m_follower->standing();
    switch (m_releases.look(standing)) {
    case ReleaseSwitch::Look::Unchanged: return m_releases.usable();
    // The follower has said why.
    case ReleaseSwitch::Look::Held: return false;
    case ReleaseSwitch::Look::Same: return true;
    case ReleaseSwitch::Look::ReleasedAgain:
        reportLine(programLine("release %s is released again", std::to_string(m_releases.releaseId())));
        return true;
    case ReleaseSwitch::Look::Newer: break;
    }
    return useRelease(standing);
}
