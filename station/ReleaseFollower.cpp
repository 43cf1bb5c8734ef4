/*
 * A background thread holds one server connection, reads the release table when told of a change,
 * and turns what it finds into a Standing. follow() runs one connection, and loop() starts it
 * again after a failure. catchUp() picks the release and ends in use(), stop() or no change. The
 * Standing is replaced whole under m_mutex and copied out by standing(), so other threads do not
 * see it half changed. start() first publishes a cached release that passes the check, and only
 * then starts the thread.
 */
#include "station/ReleaseFollower.h"

#include "platform/TranslatedText.h"
#include "station/ReleaseServer.h"
#include "trust/Digests.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

constexpr char kFolderPrefix[] = "release-";

using vlx::TranslateFormat;

std::string idText(int64_t id) { return std::to_string(id); }

// Why a release the server holds stops the station, with the server's reason when it gave one.
std::string stateText(const ReleaseServer::Entry& e)
{
    const std::string state = e.state == "withdrawn" ? TranslateFormat("release %s is withdrawn", idText(e.id))
                                                     : TranslateFormat("release %s is paused", idText(e.id));
    return e.stateReason.empty() ? state : state + " (" + e.stateReason + ")";
}

// Statements of a follower wait this long for the server at most.
constexpr int kExchangeTimeoutMs = 10'000;

std::optional<int64_t> cachedId(const std::filesystem::path& folder)
{
    const std::string name = folder.filename().string();
    // Only the prefix followed by digits alone counts, so a working folder such as
    // "release-7.new-123" is no cached release.
    if (name.rfind(kFolderPrefix, 0) != 0) return std::nullopt;
    const std::string digits = name.substr(sizeof kFolderPrefix - 1);
    // 18 digits always fit in an int64_t, so strtoll cannot overflow.
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::strtoll(digits.c_str(), nullptr, 10);
}

std::filesystem::path folderOf(const std::filesystem::path& cache, int64_t id)
{
    return cache / (kFolderPrefix + std::to_string(id));
}

// Every cached release but `keep` (0: all) is removed.
void pruneCache(const std::filesystem::path& cache, int64_t keep)
{
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(cache, ec)) {
        const auto id = cachedId(e.path());
        if (id && *id != keep) std::filesystem::remove_all(e.path(), ec);
    }
}

} // namespace

int hostShare(const std::string& host)
{
    const auto digest =
        vlxtrust::sha256Hex({reinterpret_cast<const uint8_t*>(host.data()), host.size()}).value_or(std::string(8, '0'));
    // Eight hex digits are 32 bits, taken modulo 100: "000000ff" is 255 and gives 55. A digest
    // that cannot be computed gives share 0, which takes part in every release above 0 percent.
    return static_cast<int>(std::strtoul(digest.substr(0, 8).c_str(), nullptr, 16) % 100);
}

// m_group is read from m_settings, not from the parameter, which has been moved from by then. This
// needs m_settings to be declared before m_group.
ReleaseFollower::ReleaseFollower(Settings settings, std::function<void(const std::string&)> say)
    : m_settings(std::move(settings)), m_say(std::move(say)), m_group(m_settings.group)
{
}

// Waking m_stop ends both the wait for notifications and the pause between connections. An
// exchange with the server that is under way is not cut short, so the join can last until that
// exchange returns. The thread is not joinable when start() was not called.
ReleaseFollower::~ReleaseFollower()
{
    m_stop.wake();
    if (m_thread.joinable()) m_thread.join();
}

void ReleaseFollower::start()
{
    // The newest cached release that still passes the check with today's keys.
    std::error_code ec;
    std::optional<int64_t> best;
    // Only the highest id is tried. When it fails the check, no older folder is tried, and the
    // station waits for the server.
    for (const auto& e : std::filesystem::directory_iterator(m_settings.cacheFolder, ec)) {
        const auto id = cachedId(e.path());
        if (id && (!best || *id > *best)) best = id;
    }
    if (best) {
        std::string error;
        auto files = readReleaseFolder(folderOf(m_settings.cacheFolder, *best), error);
        const auto verdict = files ? verifyRelease(*files, m_settings.keys) : vlxtrust::PackageVerdict{};
        // A package can be accepted without being signed, so both flags are asked for, as in
        // catchUp().
        if (files && verdict.accepted && verdict.signedPackage) {
            m_say(TranslateFormat("release %s from the cache %s (checked: signed by key %s)", idText(*best),
                       m_settings.cacheFolder.string(), verdict.signerKeyId));
            use(*best, std::make_shared<const ReleaseFiles>(std::move(*files)), verdict);
        } else {
            m_say(TranslateFormat("the cached release %s is not used: %s", idText(*best), files ? verdict.message : error));
        }
    }
    // The thread starts last because m_lastUsed, which use() sets, has no lock and belongs to the
    // follower's thread from here on.
    m_thread = std::thread([this] { loop(); });
}

ReleaseFollower::Standing ReleaseFollower::standing() const
{
    std::lock_guard lock(m_mutex);
    return m_standing;
}

uint64_t ReleaseFollower::tableReads() const
{
    std::lock_guard lock(m_mutex);
    return m_reads;
}

void ReleaseFollower::setStanding(Standing s)
{
    {
        std::lock_guard lock(m_mutex);
        s.generation = m_standing.generation + 1;
        m_standing = std::move(s);
    }
    // Called after the lock is released, because the callback may call standing(), which takes the
    // same mutex.
    if (m_settings.changed) m_settings.changed();
}

void ReleaseFollower::firstLookIsDone()
{
    // Both follow() and loop() come here, after a first successful read or a failed attempt. The
    // exchange lets only the first call through to the callback.
    if (!m_firstLookDone.exchange(true) && m_settings.changed) m_settings.changed();
}

void ReleaseFollower::use(int64_t id, std::shared_ptr<const ReleaseFiles> files,
                          const vlxtrust::PackageVerdict& verdict)
{
    // stop() leaves m_lastUsed as it is, so catchUp() can still find the release the station was
    // using in the table.
    m_lastUsed = id;
    Standing s;
    s.state = Standing::State::Ready;
    s.releaseId = id;
    // The bytes are shared and const, so a caller that copied the earlier Standing keeps its own
    // release alive after this change.
    s.files = std::move(files);
    s.folder = folderOf(m_settings.cacheFolder, id);
    s.signerKeyId = verdict.signerKeyId;
    s.signerComment = verdict.trustedComment;
    setStanding(std::move(s));
}

void ReleaseFollower::stop(const std::string& why, bool dropCache)
{
    const Standing now = standing();
    // The same reason again changes nothing, so a repeated table read neither raises the
    // generation nor repeats the message.
    if (now.state == Standing::State::Stopped && now.why == why) return;
    if (dropCache) pruneCache(m_settings.cacheFolder, 0);
    Standing s;
    s.state = Standing::State::Stopped;
    s.why = why;
    setStanding(std::move(s));
    m_say(TranslateFormat("no new unit is started: %s", why));
}

bool ReleaseFollower::sleepOrStop(int ms)
{
    pollfd fd{m_stop.fd(), POLLIN, 0};
    // A timeout gives 0 and an interrupted wait gives -1. Both count as "not stopped", so a signal
    // only makes the next attempt come early.
    return ::poll(&fd, 1, ms) > 0;
}

void ReleaseFollower::loop()
{
    for (;;) {
        follow();
        firstLookIsDone();
        // follow() returns alike after a failure and after a stop. The stop is told apart here,
        // where m_stop ends the wait at once.
        if (sleepOrStop(m_settings.retryMs)) return;
    }
}

void ReleaseFollower::follow()
{
    std::string error;
    // Says a reason once while it stays the same, so a server that is down for hours does not give
    // a line at each retry. A successful registration clears it, and the same failure is then said
    // again.
    const auto fail = [&](const std::string& why) {
        if (why != m_lastServerError) {
            m_lastServerError = why;
            const Standing now = standing();
            m_say(now.state == Standing::State::Ready
                      ? TranslateFormat("%s; the station goes on with release %s", why, idText(now.releaseId))
                      : why);
        }
    };
    auto server = ReleaseServer::connect(m_settings.connection, m_settings.connectTimeoutMs, error);
    if (!server) return fail(error);
    // Listen first, then read: a change made between the two is then seen either way.
    if (!server->listen(kExchangeTimeoutMs, error)) return fail(error);
    const Standing before = standing();
    const auto group = server->registerStation(m_settings.host, m_settings.group,
                                               before.state == Standing::State::Ready
                                                   ? std::optional<int64_t>(before.releaseId)
                                                   : std::nullopt,
                                               kExchangeTimeoutMs, error);
    if (!group) return fail(error);
    // The configured group is what the station registers with, but the server's answer decides
    // which releases are read.
    if (*group != m_group) {
        m_say(TranslateFormat("the server holds this station in group %s (not %s); a release manager moves stations between "
                   "groups",
                   *group, m_group));
        m_group = *group;
    }
    if (!m_lastServerError.empty()) m_say(TranslateFormat("the release server %s answers again", server->where()));
    m_lastServerError.clear();
    if (!catchUp(*server, error)) return fail(error);
    firstLookIsDone();

    for (;;) {
        // Notifications that came in with the answer of a read wait in libpq, not on the
        // socket: they are taken before the station sleeps.
        std::vector<std::string> payloads;
        if (!server->connection().takeNotifications(kReleaseChannel, payloads))
            return fail(TranslateFormat("%s: the connection was lost", server->where()));
        // What the payloads say does not matter here: several that came in together cost one table
        // read. The loop then looks again before it sleeps, since that read may have brought in
        // more.
        if (!payloads.empty()) {
            if (!catchUp(*server, error)) return fail(error);
            continue;
        }
        pollfd fds[2] = {{server->connection().socket(), POLLIN, 0}, {m_stop.fd(), POLLIN, 0}};
        // poll() skips a negative descriptor, so without this check the thread would wait for
        // m_stop alone and not notice the lost server.
        if (fds[0].fd < 0) return fail(TranslateFormat("%s: the connection was lost", server->where()));
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno != EINTR) return fail(TranslateFormat("cannot wait for the release server"));
        if (fds[1].revents & POLLIN) return;
    }
}

// False means that the exchange with the server failed, and follow() then gives up the connection.
// A release that is missing, paused or refused returns true: the station may be stopped, but the
// connection stays open for the next notification.
bool ReleaseFollower::catchUp(ReleaseServer& server, std::string& error)
{
    {
        std::lock_guard lock(m_mutex);
        ++m_reads;
    }
    const auto entries = server.releasesOf(m_group, kExchangeTimeoutMs, error);
    if (!entries) return false;
    const int share = hostShare(m_settings.host);
    const ReleaseServer::Entry* chosen = nullptr;
    // The first fitting entry wins, so this relies on the order in which the server lists them. A
    // host with share 30 is left out at 30 percent and taken in at 31, and 100 percent takes in
    // every host, as shares end at 99.
    for (const auto& e : *entries) {
        if (e.state == "testing" || share >= e.percent) continue;
        chosen = &e;
        break;
    }
    if (!chosen) {
        stop(TranslateFormat("the server has no release for group %s that this station takes part in", m_group), false);
        return true;
    }
    if (chosen->state == "paused" || chosen->state == "withdrawn") {
        const ReleaseServer::Entry* used = nullptr;
        for (const auto& e : *entries)
            if (e.id == m_lastUsed) used = &e;
        const Standing now = standing();
        // With release 7 in use and still released, a pause of release 8 changes nothing for this
        // station.
        if (used && used->state == "released" && now.state == Standing::State::Ready) return true;
        // Said of the release the station used when that one is stopped too.
        const ReleaseServer::Entry& said = used && used->state != "released" ? *used : *chosen;
        // Only a withdrawal empties the cache. After a pause the files stay, and the next start
        // can check them again.
        stop(stateText(said), said.state == "withdrawn");
        return true;
    }
    const Standing now = standing();
    // A stopped station does not pass this test, even for the id it used before, so a resumed
    // release is fetched and checked anew.
    if (now.state == Standing::State::Ready && now.releaseId == chosen->id) return true;

    const auto fetched = server.fetch(chosen->id, kExchangeTimeoutMs, error);
    if (!fetched) return false;
    // The outer optional is empty when the exchange failed, the inner one when the server answered
    // without a usable release. Only the first is worth a new connection.
    if (!*fetched) {
        stop(TranslateFormat("release %s cannot be read from the server", idText(chosen->id)), false);
        return true;
    }
    const auto verdict = verifyRelease(**fetched, m_settings.keys);
    // Only a signature of a key this station trusts makes a release usable: the database is
    // no root of trust, and a station with no key installed takes nothing from it.
    if (!verdict.accepted || !verdict.signedPackage) {
        stop(TranslateFormat("release %s on the server fails this station's check (%s: %s); nothing of it is sent",
                  idText(chosen->id),
                  std::string(verdict.accepted ? "signature-missing" : vlxtrust::refusalCode(verdict.refusal)),
                  verdict.accepted ? TranslateFormat("no trusted key is installed") : verdict.message),
             false);
        return true;
    }
    // Failing to write the cache does not hold the release back, since the station works from the
    // bytes in memory.
    const std::filesystem::path folder = folderOf(m_settings.cacheFolder, chosen->id);
    std::string why;
    // A release taken again (resumed after a pause) is in the cache already: its files stay as
    // they are, so that whatever reads them, or watches them for a change, never sees them
    // replaced by the same bytes.
    if (!releaseFolderHolds(folder, **fetched) && !writeReleaseFolder(**fetched, folder, why))
        m_say(TranslateFormat("the release is not kept in the cache: %s", why));
    pruneCache(m_settings.cacheFolder, chosen->id);
    // Must come before use(), which is handed the fetched files by move.
    m_say(TranslateFormat("release %s from the server: %s %s, image SHA-256 %s, signed by key %s", idText(chosen->id),
               (*fetched)->product, (*fetched)->version, (*fetched)->imageSha256, verdict.signerKeyId));
    use(chosen->id, std::make_shared<const ReleaseFiles>(std::move(**fetched)), verdict);
    // The server learns which release the station follows now, and stamps it on its runs.
    if (!server.registerStation(m_settings.host, m_settings.group, chosen->id, kExchangeTimeoutMs, error)) return false;
    return true;
}
