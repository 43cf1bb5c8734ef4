#pragma once
// A station that takes its firmware from the plant's server. A thread of its own holds one
// connection with LISTEN vlx730_release and reads the release table on every (re)connect and
// after every notification, never while nothing changes. Its release is the newest one for
// the station's group that is not `testing` and whose share of stations includes this host
// (a stable hash of the host name against the percentage):
//   - released: its package is checked with the station's own trusted keys, kept in the cache
//     folder, and the station uses it from its next unit on;
//   - paused or withdrawn, or a package that fails the check: the station starts no new unit
//     (a withdrawn one is deleted from the cache). A station that has not taken that release
//     yet goes on with the one it uses while that one stays released: a pause stops a
//     rollout where it stands.
// With the server down the station goes on with its last verified release from the cache;
// it never uses a release that failed its check. The station tells the server which release
// it follows (vlx730.stations), and the server stamps that release on the runs it reports.
#include "platform/WakeEvent.h"
#include "station/ReleasePackage.h"
#include "trust/TrustedKeys.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class ReleaseServer;

// 0 to 99, the same for a host name everywhere and always: the host takes part in a release
// of percentage P when this is below P.
int hostShare(const std::string& host);

class ReleaseFollower {
public:
    struct Settings {
        std::string connection;
        std::string group;
        std::string host;
        std::filesystem::path cacheFolder;   // the last verified release is kept in cacheFolder/current
        vlxtrust::TrustedKeys keys;
        int connectTimeoutMs = 2000;
        int retryMs = 1000;                  // a lost server is tried again this often
        // Called from the follower's thread after the standing changed and once the first
        // look is done, so that a station can look at standing() then rather than poll it.
        std::function<void()> changed;
    };

    // What the station may do now.
    struct Standing {
        enum class State { NoRelease, Ready, Stopped } state = State::NoRelease;
        int64_t releaseId = 0;                     // Ready: the release to use
        std::shared_ptr<const ReleaseFiles> files; // Ready: its verified bytes
        std::filesystem::path folder;              // Ready: where its files are kept
        std::string signerKeyId;                   // Ready: the trusted key that signed it
        std::string signerComment;                 // Ready: the signature's trusted comment
        std::string why;                           // Stopped / NoRelease: for people
        uint64_t generation = 0;                   // grows with every change
    };

    // `say` gets one line for people whenever something changes (from the follower's thread).
    ReleaseFollower(Settings settings, std::function<void(const std::string&)> say);
    ~ReleaseFollower();
    ReleaseFollower(const ReleaseFollower&) = delete;
    ReleaseFollower& operator=(const ReleaseFollower&) = delete;

    // Takes the cached release when it still passes the check, then starts following.
    void start();
    Standing standing() const;
    // True once the server answered the first time, or could not be reached: a station
    // starts no unit from its cache before then, so that a release paused meanwhile is not
    // used.
    bool firstLookDone() const { return m_firstLookDone.load(); }
    // Table reads of the releases so far (for the benchmark's idle figure).
    uint64_t tableReads() const;

private:
    void loop();
    // One connection's life: connect, register, listen, catch up, then wait for notifications.
    void follow();
    bool catchUp(ReleaseServer& server, std::string& error);
    void use(int64_t id, std::shared_ptr<const ReleaseFiles> files, const vlxtrust::PackageVerdict& verdict);
    void stop(const std::string& why, bool dropCache);
    void setStanding(Standing s);
    bool sleepOrStop(int ms);
    void firstLookIsDone();

    const Settings m_settings;
    const std::function<void(const std::string&)> m_say;
    mutable std::mutex m_mutex;
    Standing m_standing;
    uint64_t m_reads = 0;
    std::string m_group;            // as the server holds it
    int64_t m_lastUsed = 0;         // the release the station used last (0: none yet)
    std::string m_lastServerError;  // said once while it stays the same
    std::atomic<bool> m_firstLookDone{false};
    vlx::WakeEvent m_stop;          // ends the follower's waits for good
    std::thread m_thread;
};
