#include "station/ReleaseServer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// The history's schema lock: the release tables are set up under the same one, so that a
// station setting up the runs table and a desk setting up the releases never cross.
constexpr char kSchemaLock[] = "1447843895";

// Migrations of the release tables, one per version from 1; each runs in the transaction that
// also records the new version.
const char* const kReleaseMigrations[] = {
    // 1: releases, stations, the release a run used, the notification and the automatic pause.
    "CREATE TABLE vlx730.releases ("
    " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " product text NOT NULL,"
    " version text NOT NULL,"
    " control_name text NOT NULL,"
    " control_file bytea NOT NULL,"
    " image_name text NOT NULL,"
    " image bytea NOT NULL,"
    " sums bytea NOT NULL,"
    " sums_signature bytea NOT NULL,"
    " resource_name text,"
    " resource_package bytea,"
    " image_sha256 text NOT NULL CHECK (image_sha256 ~ '^[0-9a-f]{64}$'),"
    " state text NOT NULL DEFAULT 'released' CHECK (state IN ('testing', 'released', 'paused', 'withdrawn')),"
    " station_groups text[] NOT NULL CHECK (cardinality(station_groups) > 0),"
    " percent integer NOT NULL DEFAULT 100 CHECK (percent BETWEEN 0 AND 100),"
    " pause_percent numeric(5,2) CHECK (pause_percent > 0 AND pause_percent <= 100),"
    " pause_min_runs integer NOT NULL DEFAULT 1 CHECK (pause_min_runs >= 1),"
    " state_reason text,"
    " created_by name NOT NULL DEFAULT current_user,"
    " created_utc timestamptz NOT NULL DEFAULT now(),"
    " changed_by name,"
    " changed_utc timestamptz,"
    " CHECK ((resource_name IS NULL) = (resource_package IS NULL)));"
    "CREATE INDEX releases_groups ON vlx730.releases USING gin (station_groups);"
    // One row per station role: its host, its group, the release it follows now.
    "CREATE TABLE vlx730.stations ("
    " station_role name PRIMARY KEY DEFAULT current_user,"
    " host text NOT NULL,"
    " station_group text NOT NULL,"
    " release_id bigint REFERENCES vlx730.releases (id),"
    " seen_utc timestamptz NOT NULL DEFAULT now());"
    "ALTER TABLE vlx730.runs ADD COLUMN IF NOT EXISTS release_id bigint;"
    "CREATE INDEX IF NOT EXISTS runs_release ON vlx730.runs (release_id) WHERE release_id IS NOT NULL;"
    // The server stamps who made a release and who changed it last; the package itself and
    // its maker never change, and a withdrawn release stays withdrawn.
    "CREATE FUNCTION vlx730.stamp_release() RETURNS trigger LANGUAGE plpgsql AS $$"
    " BEGIN"
    "  IF TG_OP = 'INSERT' THEN"
    "   NEW.created_by := current_user;"
    "   NEW.created_utc := now();"
    "   NEW.changed_by := NULL;"
    "   NEW.changed_utc := NULL;"
    "   RETURN NEW;"
    "  END IF;"
    "  IF (NEW.product, NEW.version, NEW.control_name, NEW.control_file, NEW.image_name, NEW.image, NEW.sums,"
    "      NEW.sums_signature, NEW.resource_name, NEW.resource_package, NEW.image_sha256, NEW.created_by,"
    "      NEW.created_utc) IS DISTINCT FROM"
    "     (OLD.product, OLD.version, OLD.control_name, OLD.control_file, OLD.image_name, OLD.image, OLD.sums,"
    "      OLD.sums_signature, OLD.resource_name, OLD.resource_package, OLD.image_sha256, OLD.created_by,"
    "      OLD.created_utc) THEN"
    "   RAISE EXCEPTION 'the package of release % does not change; publish a new release', OLD.id"
    "    USING ERRCODE = '23514';"
    "  END IF;"
    "  IF OLD.state = 'withdrawn' AND NEW.state <> 'withdrawn' THEN"
    "   RAISE EXCEPTION 'release % is withdrawn', OLD.id USING ERRCODE = '23514';"
    "  END IF;"
    "  IF NEW.state IS DISTINCT FROM OLD.state THEN"
    "   NEW.changed_by := current_user;"
    "   NEW.changed_utc := now();"
    "  END IF;"
    "  RETURN NEW;"
    " END $$;"
    "CREATE TRIGGER releases_stamp BEFORE INSERT OR UPDATE ON vlx730.releases"
    " FOR EACH ROW EXECUTE FUNCTION vlx730.stamp_release();"
    // Stations wake on this; they read the table again, so a lost notification costs nothing
    // but time.
    "CREATE FUNCTION vlx730.notify_release() RETURNS trigger LANGUAGE plpgsql AS $$"
    " BEGIN"
    "  IF TG_OP = 'INSERT' OR NEW.state IS DISTINCT FROM OLD.state"
    "     OR NEW.station_groups IS DISTINCT FROM OLD.station_groups OR NEW.percent IS DISTINCT FROM OLD.percent THEN"
    "   PERFORM pg_notify('vlx730_release', NEW.id::text);"
    "  END IF;"
    "  RETURN NULL;"
    " END $$;"
    "CREATE TRIGGER releases_notify AFTER INSERT OR UPDATE ON vlx730.releases"
    " FOR EACH ROW EXECUTE FUNCTION vlx730.notify_release();"
    // The automatic pause. It runs with its owner's rights: a station may neither read the
    // other stations' runs nor change a release. The release's row is locked first, so that
    // runs reported at once by several stations are counted one after the other and none is
    // missed at the threshold.
    "CREATE FUNCTION vlx730.pause_failing_release() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER"
    " SET search_path = pg_catalog, pg_temp AS $$"
    " DECLARE"
    "  threshold numeric;"
    "  min_runs integer;"
    "  finished bigint;"
    "  failures bigint;"
    " BEGIN"
    "  SELECT pause_percent, pause_min_runs INTO threshold, min_runs FROM vlx730.releases"
    "   WHERE id = NEW.release_id AND state = 'released' AND pause_percent IS NOT NULL FOR UPDATE;"
    "  IF NOT FOUND THEN RETURN NULL; END IF;"
    "  SELECT count(*) FILTER (WHERE outcome IN ('confirmed', 'not-confirmed', 'aborted', 'interrupted', 'no-result')),"
    "         count(*) FILTER (WHERE outcome IN ('not-confirmed', 'aborted', 'interrupted', 'no-result'))"
    "   INTO finished, failures FROM vlx730.runs WHERE release_id = NEW.release_id;"
    "  IF finished >= min_runs AND failures * 100 >= threshold * finished THEN"
    "   UPDATE vlx730.releases SET state = 'paused',"
    "    state_reason = format('paused by the server: %s of %s runs failed (threshold %s%% of at least %s)',"
    "                          failures, finished, threshold::float8, min_runs)"
    "    WHERE id = NEW.release_id;"
    "  END IF;"
    "  RETURN NULL;"
    " END $$;"
    // A run reported by a station that follows a release is that release's when it sent the
    // release's image. A station role that may not read the release tables yet (the roles
    // file not run again) reports its runs as before.
    "CREATE FUNCTION vlx730.stamp_run_release() RETURNS trigger LANGUAGE plpgsql AS $$"
    " BEGIN"
    "  IF NEW.release_id IS NULL THEN"
    "   BEGIN"
    "    SELECT s.release_id INTO NEW.release_id FROM vlx730.stations s"
    "     JOIN vlx730.releases r ON r.id = s.release_id"
    "     WHERE s.station_role = current_user AND r.image_sha256 = NEW.image_sha256;"
    "   EXCEPTION WHEN insufficient_privilege THEN"
    "    NULL;"
    "   END;"
    "  END IF;"
    "  RETURN NEW;"
    " END $$;"
    "CREATE TRIGGER runs_release BEFORE INSERT ON vlx730.runs"
    " FOR EACH ROW EXECUTE FUNCTION vlx730.stamp_run_release();"
    "CREATE TRIGGER runs_pause_release AFTER INSERT OR UPDATE OF outcome, release_id ON vlx730.runs"
    " FOR EACH ROW WHEN (NEW.release_id IS NOT NULL AND NEW.outcome <> 'running')"
    " EXECUTE FUNCTION vlx730.pause_failing_release();",
    // Version 2: a station's record names the release whose image it sent (the station
    // records it itself, for runs made while the server was down too). The server keeps it
    // only for a release the sender may read (a station: one of its group's) whose image the
    // run sent; otherwise the release the station follows is stamped as before. So a station
    // can count runs against no release but its own group's.
    "CREATE OR REPLACE FUNCTION vlx730.stamp_run_release() RETURNS trigger LANGUAGE plpgsql AS $$"
    " BEGIN"
    "  IF NEW.release_id IS NOT NULL THEN"
    "   BEGIN"
    "    IF NOT EXISTS (SELECT 1 FROM vlx730.releases r"
    "                    WHERE r.id = NEW.release_id AND r.image_sha256 = NEW.image_sha256) THEN"
    "     NEW.release_id := NULL;"
    "    END IF;"
    "   EXCEPTION WHEN insufficient_privilege THEN"
    "    NEW.release_id := NULL;"
    "   END;"
    "  END IF;"
    "  IF NEW.release_id IS NULL THEN"
    "   BEGIN"
    "    SELECT s.release_id INTO NEW.release_id FROM vlx730.stations s"
    "     JOIN vlx730.releases r ON r.id = s.release_id"
    "     WHERE s.station_role = current_user AND r.image_sha256 = NEW.image_sha256;"
    "   EXCEPTION WHEN insufficient_privilege THEN"
    "    NULL;"
    "   END;"
    "  END IF;"
    "  RETURN NEW;"
    " END $$;",
    // Version 3: the server's rules hold whoever connects and whatever role a login takes.
    //  - Who wrote a row is the login (session_user): a station that does SET ROLE
    //    vlx730_station is still itself, and gains nothing.
    //  - A run names a release only when it is one of the sender's group's releases and the
    //    run sent its image, on every write of the row, not just the first; the check runs
    //    with the owner's rights, so lacking read rights changes nothing.
    //  - A station follows only one of its group's releases.
    //  - The automatic pause is a row of its own (release_pauses) and the runs of a release
    //    are counted one after the other under an advisory lock, not the release's row lock:
    //    no station's transaction ever holds a lock on a release's row, so the desk's pause
    //    and withdraw never wait for one, whatever a station's connection does.
    "CREATE OR REPLACE FUNCTION vlx730.stamp_release() RETURNS trigger LANGUAGE plpgsql AS $$"
    " BEGIN"
    "  IF TG_OP = 'INSERT' THEN"
    "   NEW.created_by := session_user;"
    "   NEW.created_utc := now();"
    "   NEW.changed_by := NULL;"
    "   NEW.changed_utc := NULL;"
    "   RETURN NEW;"
    "  END IF;"
    "  IF (NEW.product, NEW.version, NEW.control_name, NEW.control_file, NEW.image_name, NEW.image, NEW.sums,"
    "      NEW.sums_signature, NEW.resource_name, NEW.resource_package, NEW.image_sha256, NEW.created_by,"
    "      NEW.created_utc) IS DISTINCT FROM"
    "     (OLD.product, OLD.version, OLD.control_name, OLD.control_file, OLD.image_name, OLD.image, OLD.sums,"
    "      OLD.sums_signature, OLD.resource_name, OLD.resource_package, OLD.image_sha256, OLD.created_by,"
    "      OLD.created_utc) THEN"
    "   RAISE EXCEPTION 'the package of release % does not change; publish a new release', OLD.id"
    "    USING ERRCODE = '23514';"
    "  END IF;"
    "  IF OLD.state = 'withdrawn' AND NEW.state <> 'withdrawn' THEN"
    "   RAISE EXCEPTION 'release % is withdrawn', OLD.id USING ERRCODE = '23514';"
    "  END IF;"
    "  IF NEW.state IS DISTINCT FROM OLD.state THEN"
    "   NEW.changed_by := session_user;"
    "   NEW.changed_utc := now();"
    "  END IF;"
    "  RETURN NEW;"
    " END $$;"
    "ALTER TABLE vlx730.releases ALTER COLUMN created_by SET DEFAULT session_user;"
    "ALTER TABLE vlx730.stations ALTER COLUMN station_role SET DEFAULT session_user;"
    // A station's row names a release of its group, or none. A station that names another
    // group's release is refused; when the desk moves a station to another group, the release
    // it followed is no longer its own and is dropped (a release the desk takes from the
    // group is dropped at the station's next write; `list` counts only the stations of a
    // release's groups meanwhile).
    "CREATE FUNCTION vlx730.check_station_release() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER"
    " SET search_path = pg_catalog, pg_temp AS $$"
    " DECLARE"
    "  held_group text := NEW.station_group;"
    " BEGIN"
    "  IF NEW.release_id IS NULL THEN RETURN NEW; END IF;"
    // An upsert's row meets the stored one, whose group is the one that holds.
    "  IF TG_OP = 'INSERT' THEN"
    "   SELECT s.station_group INTO held_group FROM vlx730.stations s WHERE s.station_role = NEW.station_role;"
    "   IF NOT FOUND THEN held_group := NEW.station_group; END IF;"
    "  END IF;"
    "  IF EXISTS (SELECT 1 FROM vlx730.releases r WHERE r.id = NEW.release_id"
    "             AND held_group = ANY(r.station_groups)) THEN"
    "   RETURN NEW;"
    "  END IF;"
    "  IF TG_OP = 'UPDATE' AND NEW.release_id IS NOT DISTINCT FROM OLD.release_id THEN"
    "   NEW.release_id := NULL;"
    "   RETURN NEW;"
    "  END IF;"
    "  RAISE EXCEPTION 'release % is not one of group %''s releases', NEW.release_id, held_group"
    "   USING ERRCODE = '23514';"
    " END $$;"
    "UPDATE vlx730.stations s SET release_id = NULL WHERE release_id IS NOT NULL AND NOT EXISTS"
    " (SELECT 1 FROM vlx730.releases r WHERE r.id = s.release_id AND s.station_group = ANY(r.station_groups));"
    "CREATE TRIGGER stations_release BEFORE INSERT OR UPDATE ON vlx730.stations"
    " FOR EACH ROW EXECUTE FUNCTION vlx730.check_station_release();"
    // The release a run names, checked on every write: kept when it is one of the group's
    // releases of the station that sent the run (the login that inserted it) and the run
    // sent its image; otherwise the release that station follows when the run sent its
    // image; otherwise none.
    "CREATE OR REPLACE FUNCTION vlx730.stamp_run_release() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER"
    " SET search_path = pg_catalog, pg_temp AS $$"
    " DECLARE"
    "  sender name := CASE WHEN TG_OP = 'INSERT' THEN session_user ELSE OLD.station_role END;"
    "  sender_group text;"
    " BEGIN"
    "  SELECT s.station_group INTO sender_group FROM vlx730.stations s WHERE s.station_role = sender;"
    "  IF NEW.release_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM vlx730.releases r"
    "      WHERE r.id = NEW.release_id AND r.image_sha256 = NEW.image_sha256"
    "      AND sender_group = ANY(r.station_groups)) THEN"
    "   NEW.release_id := NULL;"
    "  END IF;"
    "  IF NEW.release_id IS NULL THEN"
    "   SELECT s.release_id INTO NEW.release_id FROM vlx730.stations s"
    "    JOIN vlx730.releases r ON r.id = s.release_id"
    "    WHERE s.station_role = sender AND r.image_sha256 = NEW.image_sha256"
    "    AND s.station_group = ANY(r.station_groups);"
    "  END IF;"
    "  RETURN NEW;"
    " END $$;"
    // Runs an older version let a station move to a release whose image they did not send
    // count for none; the server's receipt stamp of those rows stays as it was.
    "ALTER TABLE vlx730.runs DISABLE TRIGGER runs_stamp;"
    "UPDATE vlx730.runs u SET release_id = NULL WHERE release_id IS NOT NULL AND NOT EXISTS"
    " (SELECT 1 FROM vlx730.releases r WHERE r.id = u.release_id AND r.image_sha256 = u.image_sha256);"
    "ALTER TABLE vlx730.runs ENABLE TRIGGER runs_stamp;"
    "DROP TRIGGER runs_release ON vlx730.runs;"
    "CREATE TRIGGER runs_release BEFORE INSERT OR UPDATE ON vlx730.runs"
    " FOR EACH ROW EXECUTE FUNCTION vlx730.stamp_run_release();"
    "CREATE TABLE vlx730.release_pauses ("
    " release_id bigint PRIMARY KEY REFERENCES vlx730.releases (id),"
    " reason text NOT NULL,"
    " paused_utc timestamptz NOT NULL DEFAULT now());"
    "CREATE FUNCTION vlx730.notify_release_pause() RETURNS trigger LANGUAGE plpgsql AS $$"
    " BEGIN"
    "  PERFORM pg_notify('vlx730_release', CASE WHEN TG_OP = 'DELETE' THEN OLD.release_id ELSE NEW.release_id END::text);"
    "  RETURN NULL;"
    " END $$;"
    "CREATE TRIGGER release_pauses_notify AFTER INSERT OR DELETE ON vlx730.release_pauses"
    " FOR EACH ROW EXECUTE FUNCTION vlx730.notify_release_pause();"
    "CREATE OR REPLACE FUNCTION vlx730.pause_failing_release() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER"
    " SET search_path = pg_catalog, pg_temp AS $$"
    " DECLARE"
    "  threshold numeric;"
    "  min_runs integer;"
    "  finished bigint;"
    "  failures bigint;"
    " BEGIN"
    // Ours, "VLX7"+1, and the release: runs finished at once by several stations are
    // counted one after the other, each seeing the ones before it.
    "  PERFORM pg_advisory_xact_lock(1447843896, (NEW.release_id % 2147483647)::integer);"
    "  SELECT pause_percent, pause_min_runs INTO threshold, min_runs FROM vlx730.releases"
    "   WHERE id = NEW.release_id AND state = 'released' AND pause_percent IS NOT NULL;"
    "  IF NOT FOUND OR EXISTS (SELECT 1 FROM vlx730.release_pauses WHERE release_id = NEW.release_id) THEN"
    "   RETURN NULL;"
    "  END IF;"
    "  SELECT count(*) FILTER (WHERE outcome IN ('confirmed', 'not-confirmed', 'aborted', 'interrupted', 'no-result')),"
    "         count(*) FILTER (WHERE outcome IN ('not-confirmed', 'aborted', 'interrupted', 'no-result'))"
    "   INTO finished, failures FROM vlx730.runs WHERE release_id = NEW.release_id;"
    "  IF finished >= min_runs AND failures * 100 >= threshold * finished THEN"
    "   INSERT INTO vlx730.release_pauses (release_id, reason) VALUES (NEW.release_id,"
    "    format('paused by the server: %s of %s runs failed (threshold %s%% of at least %s)',"
    "           failures, finished, threshold::float8, min_runs))"
    "    ON CONFLICT (release_id) DO NOTHING;"
    "  END IF;"
    "  RETURN NULL;"
    " END $$;",
};
static_assert(sizeof kReleaseMigrations / sizeof kReleaseMigrations[0] == kReleaseSchemaVersion);

std::optional<std::string> text(const std::string& s) { return s; }

std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
    return out;
}

// A text[] value as PostgreSQL prints it ({a,b}); group names hold no quotes or commas.
std::vector<std::string> arrayItems(const std::string& text)
{
    std::vector<std::string> items;
    if (text.size() < 2 || text.front() != '{' || text.back() != '}') return items;
    const std::string inner = text.substr(1, text.size() - 2);
    for (size_t at = 0; at <= inner.size() && !inner.empty();) {
        const size_t comma = std::min(inner.find(',', at), inner.size());
        items.push_back(inner.substr(at, comma - at));
        at = comma + 1;
    }
    return items;
}

int64_t toInt64(const std::optional<std::string>& v)
{
    return v ? std::strtoll(v->c_str(), nullptr, 10) : 0;
}

std::string orEmpty(const std::optional<std::string>& v) { return v.value_or(std::string()); }

// The row of a release's automatic pause, beside the release `r`, as `p` (tables from
// version 3).
std::string pauseJoin(int tablesVersion)
{
    return tablesVersion < 3 ? "" : " LEFT JOIN vlx730.release_pauses p ON p.release_id = r.id";
}

} // namespace

const char* releaseActionName(ReleaseAction action)
{
    switch (action) {
    case ReleaseAction::Pause: return "pause";
    case ReleaseAction::Resume: return "resume";
    case ReleaseAction::Withdraw: return "withdraw";
    }
    return "";
}

std::string byteaHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out = "\\x";
    out.reserve(2 + bytes.size() * 2);
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::optional<std::string> byteaFromHex(const std::string& text)
{
    if (text.size() < 2 || text[0] != '\\' || text[1] != 'x' || text.size() % 2 != 0) return std::nullopt;
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve((text.size() - 2) / 2);
    for (size_t i = 2; i < text.size(); i += 2) {
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi << 4 | lo);
    }
    return out;
}

std::unique_ptr<ReleaseServer> ReleaseServer::connect(const std::string& connection, int timeoutMs, std::string& error)
{
    auto plant = PlantHistory::connect(connection, timeoutMs, error, PlantHistory::Purpose::Write);
    if (!plant) return nullptr;
    std::unique_ptr<ReleaseServer> server(new ReleaseServer(std::move(plant), "release server " + describeServer(connection)));
    if (!server->prepareSchema(timeoutMs, error)) {
        error = server->m_where + ": " + error;
        return nullptr;
    }
    return server;
}

bool ReleaseServer::prepareSchema(int timeoutMs, std::string& error)
{
    const auto versionOnServer = [&](std::string& why) -> std::optional<int> {
        std::string state;
        const auto rows = m_plant->query("SELECT coalesce(max(version), 0) FROM vlx730.release_schema_version", {},
                                         timeoutMs, why, &state);
        if (!rows) {
            if (m_plant->connected() && state == "42P01") return 0;
            return std::nullopt;
        }
        return std::atoi(orEmpty(rows->at(0).at(0)).c_str());
    };
    const auto newer = [&](int version) {
        error = "its release tables are version " + std::to_string(version) + ", newer than this program's (" +
                std::to_string(kReleaseSchemaVersion) + "); update vlx730-update";
        return false;
    };
    auto version = versionOnServer(error);
    if (!version) return false;
    m_tablesVersion = *version;
    if (*version == kReleaseSchemaVersion) return true;
    if (*version > kReleaseSchemaVersion) return newer(*version);

    const auto rollback = [&] {
        std::string ignored;
        if (m_plant->connected()) m_plant->query("ROLLBACK", {}, timeoutMs, ignored);
        return false;
    };
    // A role that may not change the tables uses them as they are, once they exist.
    const bool tablesExist = *version >= 1;
    const auto mayNotChangeThem = [&](const std::string& state) {
        if (!m_plant->connected() || state != "42501" || !tablesExist) return false;
        rollback();
        error.clear();
        return true;
    };
    std::string state;
    if (!m_plant->query(std::string("BEGIN; SELECT pg_advisory_xact_lock(") + kSchemaLock +
                            ");"
                            " CREATE TABLE IF NOT EXISTS vlx730.release_schema_version (version integer NOT NULL);",
                        {}, timeoutMs, error, &state)) {
        if (mayNotChangeThem(state)) return true;
        error = tablesExist ? "cannot set up its release tables (" + error + ")"
                            : "there are no release tables yet, and this role may not create them (" + error +
                                  "); the tables' owner sets them up with its first release command";
        return rollback();
    }
    version = versionOnServer(error);
    if (!version) return rollback();
    if (*version > kReleaseSchemaVersion) {
        rollback();
        return newer(*version);
    }
    for (int v = *version + 1; v <= kReleaseSchemaVersion; ++v) {
        if (!m_plant->query(kReleaseMigrations[v - 1], {}, timeoutMs, error, &state)) {
            if (mayNotChangeThem(state)) return true;
            error = "cannot bring its release tables to version " + std::to_string(v) + " (" + error + ")";
            return rollback();
        }
    }
    if (!m_plant->query("DELETE FROM vlx730.release_schema_version", {}, timeoutMs, error) ||
        !m_plant->query("INSERT INTO vlx730.release_schema_version (version) VALUES ($1::integer)",
                        {std::to_string(kReleaseSchemaVersion)}, timeoutMs, error) ||
        !m_plant->query("COMMIT", {}, timeoutMs, error))
        return rollback();
    m_tablesVersion = kReleaseSchemaVersion;
    return true;
}

std::string ReleaseServer::stateColumns() const
{
    if (m_tablesVersion < 3) return "r.state AS state, r.state_reason AS state_reason";
    // A released release the server paused by itself is paused until the desk resumes it.
    return "CASE WHEN p.release_id IS NULL OR r.state <> 'released' THEN r.state ELSE 'paused' END AS state,"
           " CASE WHEN p.release_id IS NULL OR r.state <> 'released' THEN r.state_reason ELSE p.reason END AS state_reason";
}


std::optional<int64_t> ReleaseServer::publish(const ReleaseFiles& files, const ReleasePlan& plan, int timeoutMs,
                                              std::string& error)
{
    char pausePercent[32] = "";
    if (plan.pausePercent) std::snprintf(pausePercent, sizeof pausePercent, "%.2f", *plan.pausePercent);
    const std::vector<std::optional<std::string>> params = {
        files.product,
        files.version,
        files.controlName,
        byteaHex(files.control),
        files.imageName,
        byteaHex(files.image),
        byteaHex(files.sums),
        byteaHex(files.sumsSignature),
        files.resourceName,
        files.resource ? std::optional<std::string>(byteaHex(*files.resource)) : std::nullopt,
        files.imageSha256,
        text(plan.testing ? "testing" : "released"),
        joined(plan.groups),
        std::to_string(plan.percent),
        plan.pausePercent ? std::optional<std::string>(pausePercent) : std::nullopt,
        std::to_string(plan.pauseMinRuns),
    };
    const auto rows = m_plant->query(
        "INSERT INTO vlx730.releases (product, version, control_name, control_file, image_name, image, sums,"
        " sums_signature, resource_name, resource_package, image_sha256, state, station_groups, percent,"
        " pause_percent, pause_min_runs) VALUES ($1::text, $2::text, $3::text, $4::bytea, $5::text, $6::bytea,"
        " $7::bytea, $8::bytea, $9::text, $10::bytea, $11::text, $12::text, string_to_array($13::text, ','),"
        " $14::integer, $15::numeric, $16::integer) RETURNING id",
        params, timeoutMs, error);
    if (!rows || rows->empty()) {
        error = m_where + ": " + error;
        return std::nullopt;
    }
    return toInt64(rows->at(0).at(0));
}

std::optional<std::string> ReleaseServer::change(int64_t id, ReleaseAction action, int timeoutMs, std::string& error)
{
    const char* target = "";
    const char* from = "";
    switch (action) {
    case ReleaseAction::Pause:
        target = "paused";
        from = "{testing,released}";
        break;
    case ReleaseAction::Resume:
        target = "released";
        from = "{testing,paused}";
        break;
    case ReleaseAction::Withdraw:
        target = "withdrawn";
        from = "{testing,released,paused}";
        break;
    }
    const std::string idText = std::to_string(id);
    // A resumed release starts counting its threshold afresh only by its owner's choice: the
    // reason of an automatic pause is cleared (its row removed), the runs stay. The state is
    // checked as the release is now, the server's own pause included; the update checks the
    // stored state again, for a desk that changed it meanwhile.
    const bool pauseRows = m_tablesVersion >= 3;
    const std::string sql =
        "WITH current_state AS (SELECT r.id, " + stateColumns() + " FROM vlx730.releases r" +
        pauseJoin(m_tablesVersion) +
        " WHERE r.id = $1::bigint),"
        " allowed AS (SELECT c.id FROM current_state c WHERE c.state = ANY($3::text[])),"
        + (pauseRows ? " unpaused AS (DELETE FROM vlx730.release_pauses p USING allowed a"
                       " WHERE p.release_id = a.id AND $2::text = 'released'),"
                     : "") +
        " changed AS (UPDATE vlx730.releases r SET state = $2::text, state_reason = NULL FROM allowed a"
        " WHERE r.id = a.id AND (r.state = ANY($3::text[]) OR (r.state = 'released' AND 'paused' = ANY($3::text[])))"
        " RETURNING r.state)"
        " SELECT state FROM changed";
    const auto rows = m_plant->query(sql, {idText, text(target), text(from)}, timeoutMs, error);
    if (!rows) {
        error = m_where + ": " + error;
        return std::nullopt;
    }
    if (!rows->empty()) return orEmpty(rows->at(0).at(0));
    const auto now = m_plant->query("SELECT " + stateColumns() + " FROM vlx730.releases r" + pauseJoin(m_tablesVersion) +
                                        " WHERE r.id = $1::bigint",
                                    {idText}, timeoutMs, error);
    if (!now) {
        error = m_where + ": " + error;
        return std::nullopt;
    }
    if (now->empty()) error = "there is no release " + idText + " (or this role may not see it)";
    else error = "release " + idText + " is " + orEmpty(now->at(0).at(0)) + ": it cannot " + releaseActionName(action);
    return std::nullopt;
}

std::optional<std::vector<ReleaseSummary>> ReleaseServer::list(int timeoutMs, std::string& error)
{
    const auto rows = m_plant->query(
        "SELECT r.id, r.product, r.version, r.station_groups::text, r.percent, r.pause_percent::float8,"
        " r.pause_min_runs, r.image_sha256, r.created_by,"
        " to_char(r.created_utc AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), r.changed_by,"
        " to_char(r.changed_utc AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), " + stateColumns() + ","
        " (SELECT count(*) FROM vlx730.stations s WHERE s.release_id = r.id"
        "  AND s.station_group = ANY(r.station_groups)),"
        " u.confirmed + u.failed, u.confirmed, u.failed"
        " FROM vlx730.releases r" + pauseJoin(m_tablesVersion) + " CROSS JOIN LATERAL ("
        "  SELECT count(*) FILTER (WHERE outcome = 'confirmed') AS confirmed,"
        "         count(*) FILTER (WHERE outcome IN ('not-confirmed', 'aborted', 'interrupted', 'no-result')) AS failed"
        "  FROM vlx730.runs WHERE release_id = r.id) u"
        " ORDER BY r.id DESC",
        {}, timeoutMs, error);
    if (!rows) {
        error = m_where + ": " + error;
        return std::nullopt;
    }
    std::vector<ReleaseSummary> out;
    for (const auto& row : *rows) {
        if (row.size() < 18) break;
        ReleaseSummary s;
        s.id = toInt64(row[0]);
        s.product = orEmpty(row[1]);
        s.version = orEmpty(row[2]);
        s.groups = arrayItems(orEmpty(row[3]));
        s.percent = static_cast<int>(toInt64(row[4]));
        if (row[5]) s.pausePercent = std::strtod(row[5]->c_str(), nullptr);
        s.pauseMinRuns = static_cast<int>(toInt64(row[6]));
        s.imageSha256 = orEmpty(row[7]);
        s.createdBy = orEmpty(row[8]);
        s.createdUtc = orEmpty(row[9]);
        s.changedBy = orEmpty(row[10]);
        s.changedUtc = orEmpty(row[11]);
        s.state = orEmpty(row[12]);
        s.stateReason = orEmpty(row[13]);
        s.stations = toInt64(row[14]);
        s.runs = toInt64(row[15]);
        s.confirmed = toInt64(row[16]);
        s.failed = toInt64(row[17]);
        out.push_back(std::move(s));
    }
    return out;
}

std::optional<std::vector<ReleaseServer::Entry>> ReleaseServer::releasesOf(const std::string& group, int timeoutMs,
                                                                           std::string& error)
{
    const auto rows = m_plant->query("SELECT r.id, r.percent, r.image_sha256, " + stateColumns() +
                                         " FROM vlx730.releases r" + pauseJoin(m_tablesVersion) +
                                         " WHERE $1::text = ANY(r.station_groups) ORDER BY r.id DESC",
                                     {group}, timeoutMs, error);
    if (!rows) {
        error = m_where + ": " + error;
        return std::nullopt;
    }
    std::vector<Entry> out;
    for (const auto& row : *rows) {
        if (row.size() < 5) break;
        out.push_back({toInt64(row[0]), orEmpty(row[3]), static_cast<int>(toInt64(row[1])), orEmpty(row[2]),
                       orEmpty(row[4])});
    }
    return out;
}

std::optional<std::optional<ReleaseFiles>> ReleaseServer::fetch(int64_t id, int timeoutMs, std::string& error)
{
    const auto rows = m_plant->query(
        "SELECT product, version, control_name, control_file, image_name, image, sums, sums_signature,"
        " resource_name, resource_package, image_sha256 FROM vlx730.releases WHERE id = $1::bigint",
        {std::to_string(id)}, timeoutMs, error);
    if (!rows) {
        error = m_where + ": " + error;
        return std::nullopt;
    }
    if (rows->empty()) return std::optional<ReleaseFiles>();
    const auto& row = rows->at(0);
    if (row.size() < 11) {
        error = m_where + ": an unexpected answer";
        return std::nullopt;
    }
    ReleaseFiles f;
    f.product = orEmpty(row[0]);
    f.version = orEmpty(row[1]);
    f.controlName = orEmpty(row[2]);
    f.imageName = orEmpty(row[4]);
    f.resourceName = row[8];
    f.imageSha256 = orEmpty(row[10]);
    const auto bytes = [&](size_t column, std::string& into) {
        const auto decoded = byteaFromHex(orEmpty(row[column]));
        if (decoded) into = *decoded;
        return decoded.has_value();
    };
    std::string resource;
    if (!bytes(3, f.control) || !bytes(5, f.image) || !bytes(6, f.sums) || !bytes(7, f.sumsSignature) ||
        (row[9] && !bytes(9, resource))) {
        error = m_where + ": release " + std::to_string(id) + " came back in a form this program does not read";
        return std::nullopt;
    }
    if (row[9]) f.resource = resource;
    return std::optional<ReleaseFiles>(std::move(f));
}

std::optional<std::string> ReleaseServer::registerStation(const std::string& host, const std::string& group,
                                                          std::optional<int64_t> following, int timeoutMs,
                                                          std::string& error)
{
    const auto rows = m_plant->query(
        "INSERT INTO vlx730.stations AS s (host, station_group, release_id) VALUES ($1::text, $2::text, $3::bigint)"
        " ON CONFLICT (station_role) DO UPDATE SET host = excluded.host, release_id = excluded.release_id,"
        " seen_utc = now() RETURNING s.station_group",
        {host, group, following ? std::optional<std::string>(std::to_string(*following)) : std::nullopt}, timeoutMs,
        error);
    if (!rows || rows->empty()) {
        error = m_where + ": " + error;
        return std::nullopt;
    }
    return orEmpty(rows->at(0).at(0));
}

bool ReleaseServer::listen(int timeoutMs, std::string& error)
{
    if (!m_plant->query(std::string("LISTEN ") + kReleaseChannel, {}, timeoutMs, error)) {
        error = m_where + ": " + error;
        return false;
    }
    return true;
}
