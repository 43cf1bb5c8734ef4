#pragma once
// Releases on a plant's server: signed update packages stored in the database (schema
// `vlx730`, beside the history's runs), the station groups each is meant for, and its state.
// One desk publishes, pauses, resumes and withdraws; stations read the releases of their
// group. The server itself:
//   - sends NOTIFY vlx730_release, '<id>' when a release is made or its state changes;
//   - pauses a release once at least its threshold of its finished runs failed (a trigger on
//     the runs table, so the rule holds however many stations report), in a row of
//     vlx730.release_pauses beside the release, which the desk's resume removes;
//   - keeps a withdrawn release withdrawn.
// The tables' version is kept apart from the runs table's (vlx730.release_schema_version), so
// that either set of tables can change without the other.
#include "station/PlantHistory.h"
#include "station/ReleasePackage.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The version of the release tables this program uses.
constexpr int kReleaseSchemaVersion = 3;

struct ServerLadder;
// The migrations of the release tables, for a plant's set-up; they need the history's schema.
const ServerLadder& releaseTablesLadder();

// The channel the server notifies on; the payload is the release's id.
inline constexpr char kReleaseChannel[] = "vlx730_release";

// Who gets a release and when it stops by itself.
struct ReleasePlan {
    std::vector<std::string> groups;
    int percent = 100;                  // of the stations of those groups
    std::optional<double> pausePercent; // pause when at least this share of its runs failed...
    int pauseMinRuns = 1;               // ...once it has at least this many finished runs
    bool testing = false;               // stored as `testing`: no station takes it yet
};

// One release as `release list` shows it.
struct ReleaseSummary {
    int64_t id = 0;
    std::string product;
    std::string version;
    std::string state;   // testing, released, paused, withdrawn
    std::vector<std::string> groups;
    int percent = 100;
    std::optional<double> pausePercent;
    int pauseMinRuns = 1;
    std::string imageSha256;
    std::string createdBy;
    std::string createdUtc;
    std::string changedBy;    // empty until its state changed
    std::string changedUtc;
    std::string stateReason;  // why it was paused by the server; empty otherwise
    int64_t stations = 0;     // stations that follow it now
    int64_t runs = 0;         // finished runs: confirmed + failed
    int64_t confirmed = 0;
    int64_t failed = 0;
};

enum class ReleaseAction { Pause, Resume, Withdraw };

class ReleaseServer {
public:
    // Connects as PlantHistory does and makes sure the runs table and the release tables are
    // this program's versions: a role that may create them sets them up (in one transaction,
    // under the history's lock), one that may not uses them as they are.
    static std::unique_ptr<ReleaseServer> connect(const std::string& connection, int timeoutMs, std::string& error);

    // Stores the package as a new release; its id.
    std::optional<int64_t> publish(const ReleaseFiles& files, const ReleasePlan& plan, int timeoutMs,
                                   std::string& error);

    // Pause (a testing or released one), resume (a testing or paused one) or withdraw (any
    // one not yet withdrawn). The state it has now, or nothing with `error` saying why not.
    std::optional<std::string> change(int64_t id, ReleaseAction action, int timeoutMs, std::string& error);

    // Every release the role may read, newest first, with its stations and runs.
    std::optional<std::vector<ReleaseSummary>> list(int timeoutMs, std::string& error);

    // A station's view ------------------------------------------------------------------

    // The releases of `group` the role may read, newest first, without their packages.
    struct Entry {
        int64_t id = 0;
        std::string state;
        int percent = 100;
        std::string imageSha256;
        std::string stateReason;
    };
    std::optional<std::vector<Entry>> releasesOf(const std::string& group, int timeoutMs, std::string& error);

    // Release `id` with its package; nothing inside when the role may not read it or there is
    // no such release.
    std::optional<std::optional<ReleaseFiles>> fetch(int64_t id, int timeoutMs, std::string& error);

    // The station's row: made with its host and group the first time, its host, the release
    // it follows (nothing: none) and the time it was seen kept up to date later. The group the
    // server holds for the station's role (only a release manager changes it).
    std::optional<std::string> registerStation(const std::string& host, const std::string& group,
                                               std::optional<int64_t> following, int timeoutMs, std::string& error);

    // LISTEN on the release channel (after a reconnect too, before the catch-up read).
    bool listen(int timeoutMs, std::string& error);

    // The server's name for messages (no password).
    const std::string& where() const { return m_where; }
    PlantHistory& connection() { return *m_plant; }

private:
    ReleaseServer(std::unique_ptr<PlantHistory> plant, std::string where)
        : m_plant(std::move(plant)), m_where(std::move(where)) {}
    bool prepareSchema(int timeoutMs, std::string& error);

    // The state and reason columns of a release `r` as the tables of this version keep them.
    std::string stateColumns() const;

    std::unique_ptr<PlantHistory> m_plant;
    const std::string m_where;
    int m_tablesVersion = kReleaseSchemaVersion;
};

// "release", "pause", "resume", "withdraw" and the like as the words of messages.
const char* releaseActionName(ReleaseAction action);

// bytea in PostgreSQL's hex text form ("\x0a1b..."), both ways; nothing for text that is not.
std::string byteaHex(const std::string& bytes);
std::optional<std::string> byteaFromHex(const std::string& text);
