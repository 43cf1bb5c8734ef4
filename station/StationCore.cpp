/*
 * Runs a station across successive packages: each gets its own GangSupervisor, while the slot
 * board, the unit watch and the lot live on. The expected order is start(), run(), then finish(),
 * which adds up the results and starts a package left pending by changePackage(). Requests to stop
 * or interrupt drop that pending package first, so finish() has nothing to start. Three mutexes
 * divide the shared state: one for the supervisor pointer and whether it runs, one for the pending
 * package, one for the lot labels.
 */
#include "station/StationCore.h"

#include "platform/ShownText.h"
#include "station/PortSlots.h"
#include "station/SealedImage.h"
#include "station/StationHistoryPlan.h"
#include "station/StationLot.h"
#include "station/StationText.h"
#include "station/StationWorkerArgs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

StationCore::StationCore(StationCoreSettings settings, GangDisplay* display)
    : m_settings(std::move(settings)), m_display(display), m_lot(lotLabelsOf(m_settings.options))
{
    const std::string& file = m_settings.programFile.empty() ? m_settings.program : m_settings.programFile;
    // The descriptor is opened once and given to every supervisor; it keeps referring to this file
    // even if another is later put at its path. A failure is only noted here, it does not stop
    // construction.
    m_programFd.reset(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!m_programFd.valid()) m_programNotHeld = std::strerror(errno);
    // The ports' numbers are read once and kept while the station runs, across packages.
    m_board = std::make_unique<SlotBoard>(PortSlots(m_settings.config ? slotNamesOf(*m_settings.config, m_configWarnings) : std::map<std::string, int>{}), m_settings.slots, m_display);
    m_board->lotNow = [this] { return lot(); };
    m_board->onAlarm = [this](const StationAlarm& alarm) { alarmed(alarm); };
    if (m_settings.config)
        if (auto command = alarmCommandOf(*m_settings.config, m_configWarnings))
            m_alarmCommand = std::make_unique<AlarmCommandRunner>(std::move(*command), m_settings.textContext,
                                                                  [this](const std::string& text) { alarmNotice(text); });
}

void StationCore::alarmed(const StationAlarm& alarm)
{
    // Both receivers are optional. The command gets the code() word, the callback the whole alarm.
    if (m_alarmCommand) m_alarmCommand->run(alarm.slot, alarm.code());
    if (m_settings.alarmed) m_settings.alarmed(alarm);
}

void StationCore::alarmNotice(const std::string& text)
{
    std::lock_guard lock(m_gangMutex);
    // A supervisor that has ended shows no more notices.
    if (m_gang && m_supervising) m_gang->notify(text);
    else std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, vlx::shownText(text).c_str());
}

void StationCore::showOn(GangDisplay& display)
{
    // Both pointers must change together: the board passes its calls on to its own, while notices
    // from this class go straight to m_display.
    m_display = &display;
    m_board->setNext(&display);
}

StationCore::~StationCore()
{
    // Declared before the lock, so it is destroyed after the lock is released: the supervisor is
    // taken down without m_gangMutex held, and alarmNotice() meanwhile finds no supervisor.
    std::unique_ptr<GangSupervisor> ended;
    std::lock_guard lock(m_gangMutex);
    ended.swap(m_gang);
}

StationCore::StartFailure StationCore::start(const StationImage& image, std::string& error)
{
    // Made at the first start and reused by later packages. It is stored only once it works, so a
    // failed start can be tried again.
    if (!m_watch) {
        auto watch = std::make_unique<UnitWatch>();
        if (!watch->ok()) {
            error = stationText(m_settings.textContext, "cannot watch for units (no udev monitor)");
            return StartFailure::NoUnitWatch;
        }
        m_watch = std::move(watch);
        m_units = std::make_unique<UdevGangUnits>(*m_watch);
    }
    // The workers send the very bytes checked, handed over sealed.
    std::string why;
    // An image without held bytes takes the same failure path as a copy that could not be made.
    const int fd = image.held ? sealedCopyOf(*image.held, why) : -1;
    if (fd < 0) {
        error = stationText(m_settings.textContext,
                            "cannot hand the image to the workers (%s); the station does not start", why);
        return StartFailure::ImageNotHeld;
    }
    GangSettings settings;
    settings.slots = m_settings.slots;
    settings.program = m_settings.program;
    settings.programFd = m_programFd.get();
    settings.workerArgs = stationWorkerArgs(m_settings.options);
    settings.workerArgs.recordFolder = m_settings.recordFolder;
    handOn(settings, image, fd);
    if (m_settings.forwarding) settings.forwardHistory = [this] { return forward(); };
    // Before workers start, they are given the lot set last (newLot), and the release to send.
    settings.beforeWorkers = [this, follows = m_settings.follower != nullptr](GangSettings& s) {
        setLotLabels(s.workerArgs, lotLabels());
        // Without a follower the workers may go ahead. `follows` is settled when the package
        // starts, and releaseBeforeWorkers() relies on it, since it uses the follower unchecked.
        return !follows || releaseBeforeWorkers(s);
    };
    settings.slotOf = [this](const UnitWatch::Unit& unit) { return m_board->slotOf(unit); };
    // Every supervisor displays through the same board, so tiles and their counts carry over from
    // one package to the next.
    auto gang = std::make_unique<GangSupervisor>(std::move(settings), *m_units, *m_board, m_settings.history);
    std::lock_guard lock(m_gangMutex);
    m_gang = std::move(gang);
    return StartFailure::None;
}

// Takes over `fd`: m_imageFd owns it, and the settings only carry its number. Used both for a
// package's start and for a newer release during a run.
void StationCore::handOn(GangSettings& settings, const StationImage& image, int fd)
{
    // Running workers hold the image they were handed; the station's copy is no longer needed.
    m_imageFd.reset(fd);
    GangImage handed;
    handed.folder = image.folder;
    handed.imageFd = fd;
    handed.imagePath = image.imagePath;
    handed.imageStamp = image.stamp;
    // A worker whose image differs from the one checked here refuses its unit.
    handed.sha256 = image.digest.sha256;
    // Each worker records the release whose image it sends.
    handed.releaseId = image.releaseId;
    handed.recordTemplate = image.recordTemplate;
    // The deadline follows from this image's size and the retries allowed, so it is worked out
    // anew for each image.
    handed.deadlineMs =
        longestLegalRunMs(image.digest.size, m_settings.options.verifyRetries, m_settings.options.checkRetries);
    handToNewWorkers(settings, handed);
}

// Needs a successful start() before it. The mutex is held only to set the flag, not during the run
// itself, or alarmNotice() would block until the run ended.
bool StationCore::run()
{
    {
        std::lock_guard lock(m_gangMutex);
        m_supervising = true;
    }
    const bool ran = m_gang->run();
    std::lock_guard lock(m_gangMutex);
    m_supervising = false;
    return ran;
}

// Returns true only when a pending package was started. `error` is written only by a start that
// fails, so false with `error` untouched means nothing was pending.
bool StationCore::finish(std::string& error)
{
    if (m_gang) {
        // The summary goes with the supervisor, so it is added up and copied first. Packages of 10
        // units with 1 failed and 5 with 2 failed give 15 and 3; one aborted package marks the
        // whole tally aborted.
        const RunTally t = m_gang->summary().tally();
        m_tally.units += t.units;
        m_tally.failed += t.failed;
        m_tally.refusals += t.refusals;
        m_tally.aborted = m_tally.aborted || t.aborted;
        m_lastSummary = m_gang->summary();
    }
    std::unique_ptr<GangSupervisor> ended;
    {
        std::lock_guard lock(m_gangMutex);
        ended.swap(m_gang);
    }
    // The old supervisor is gone before start() builds the next one on the same units and board.
    ended.reset();
    std::optional<StationImage> next;
    {
        std::lock_guard lock(m_pendingMutex);
        next.swap(m_pending);
    }
    return next && start(*next, error) == StartFailure::None;
}

bool StationCore::changePackage(const StationImage& image, std::string& error)
{
    if (busy()) return false;
    if (!m_gang) return start(image, error) == StartFailure::None;
    {
        std::lock_guard lock(m_pendingMutex);
        // Stored before the supervisor is told to stop, so that finish() finds it once the run
        // ends. A second call before then replaces the first package.
        m_pending = image;
    }
    m_gang->stopTakingUnits();
    return true;
}

void StationCore::dropPending(bool ending)
{
    // abortRunning() passes false: the pending package goes, but the station is not marked as
    // ending.
    std::lock_guard lock(m_pendingMutex);
    if (ending) m_ending = true;
    m_pending.reset();
}

bool StationCore::stopAfterRunningUnits()
{
    dropPending(true);
    // False tells the caller that no supervisor exists, so there is no run to wait for.
    if (!m_gang) return false;
    m_gang->stopTakingUnits(stationText(m_settings.textContext,
                                        "no new unit is taken; the station ends once the running units have finished"));
    return true;
}

bool StationCore::interrupt(int signal, std::string notice)
{
    dropPending(true);
    if (!m_gang) return false;
    m_gang->interrupt(signal, std::move(notice));
    return true;
}

void StationCore::abortRunning(std::string notice)
{
    dropPending(false);
    if (m_gang) m_gang->abortRunning(std::move(notice));
}

void StationCore::notify(std::string text)
{
    // Between packages there is no supervisor, and the text goes straight to the display, if one
    // is set.
    if (m_gang) m_gang->notify(std::move(text));
    else if (m_display) m_display->notice(text);
}

bool StationCore::newLot(const LotLabels& labels)
{
    if (!isLotLabels(labels)) return false;
    {
        std::lock_guard lock(m_lotMutex);
        // Setting the same labels again succeeds without a notice. The lock ends with this block,
        // before the notice is sent.
        if (m_lot == labels) return true;
        m_lot = labels;
    }
    const std::string shown = lotLabelsText(labels, m_settings.textContext);
    notify(shown.empty() ? stationText(m_settings.textContext, "no lot from the next unit on")
                         : stationText(m_settings.textContext, "%s from the next unit on", shown));
    return true;
}

LotLabels StationCore::lotLabels() const
{
    // Returns a copy, as another thread may change the labels right after.
    std::lock_guard lock(m_lotMutex);
    return m_lot;
}

// On the supervisor's thread: sends what waits for the plant's server; true while records wait.
bool StationCore::forward()
{
    const StationForwarding::Step step = m_settings.forwarding->forward(kStationForwardBudgetMs);
    for (const auto& line : step.notices) m_display->notice(line);
    if (m_settings.forwarded) m_settings.forwarded(step);
    return m_settings.forwarding->hasUnsent();
}

// On the supervisor's thread, before workers start: the release the next units get.
bool StationCore::releaseBeforeWorkers(GangSettings& settings)
{
    // The result says whether workers may start: false holds new units back.
    ReleaseSwitch& releases = *m_settings.releases;
    const ReleaseFollower::Standing standing = m_settings.follower->standing();
    switch (releases.look(standing)) {
    case ReleaseSwitch::Look::Unchanged: return releases.usable();
    // Stopped: the follower has said why.
    case ReleaseSwitch::Look::Held: return false;
    case ReleaseSwitch::Look::Same: return true;
    case ReleaseSwitch::Look::ReleasedAgain:
        m_display->notice(
            stationText(m_settings.textContext, "release %s is released again", std::to_string(releases.releaseId())));
        return true;
    case ReleaseSwitch::Look::Newer: break;
    }
    const std::optional<StationImage> image = m_settings.checkRelease(standing);
    // This and the failure below return before handOn(), so the settings keep the previous image
    // and the release is not marked as taken.
    if (!image) return false;
    std::string why;
    const int fd = image->held ? sealedCopyOf(*image->held, why) : -1;
    if (fd < 0) {
        m_display->notice(stationText(m_settings.textContext,
                                     "cannot hand the image of release %s to the workers (%s); no new unit is started",
                                     std::to_string(standing.releaseId), why));
        return false;
    }
    // A newer release: the workers from now on get its folder and its verified bytes, sealed.
    handOn(settings, *image, fd);
    // Taken only after the image is handed on; the notice below then reads the new number from
    // `releases`.
    releases.take(standing);
    m_display->notice(stationText(m_settings.textContext, "release %s from the next unit on: %s %s, image SHA-256 %s",
                                 std::to_string(releases.releaseId()), image->title, image->version,
                                 image->digest.sha256));
    if (m_settings.releaseTaken) m_settings.releaseTaken(*image);
    return true;
}
