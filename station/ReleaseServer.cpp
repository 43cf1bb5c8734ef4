/*
 * Keeps releases and stations in the plant's PostgreSQL database and turns its text answers into
 * the program's types. connect() opens the connection and brings the tables up to date, as far as
 * the role may, before it hands out an object. publish() and change() alter releases;
 * releasesOf(), fetch(), registerStation() and listen() serve a follower. Triggers in the tables
 * do the rest: they guard the package columns, send the notification, tie runs to releases and
 * pause a failing one. Failure is an empty result or false, with error set.
 */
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
};
// prepareSchema() runs entry v - 1 for version v, so a new migration needs kReleaseSchemaVersion
// raised with it. A database already at version 2 runs neither entry again, which is why a change
// to the tables belongs in a new entry and not in an old one.
static_assert(sizeof kReleaseMigrations / sizeof kReleaseMigrations[0] == kReleaseSchemaVersion);

// Wraps a plain text for a parameter list, where an optional without a value stands for SQL NULL.
std::optional<std::string> text(const std::string& s) { return s; }

// Made for string_to_array() in publish(), which splits at the commas again: north and south go
// out as "north,south". No items give an empty array there, which the table's check on
// station_groups refuses.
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
    // For {a,b} the inner text is "a,b": the first turn takes a and moves to 2, the second finds
    // no comma, takes b up to the size, 3, and moves to 4, which ends the loop. {} gives no items.
    for (size_t at = 0; at <= inner.size() && !inner.empty();) {
        const size_t comma = std::min(inner.find(',', at), inner.size());
        items.push_back(inner.substr(at, comma - at));
        at = comma + 1;
    }
    return items;
}

int64_t toInt64(const std::optional<std::string>& v)
{
    // NULL and text that is no number both give 0, so a caller that must tell NULL from 0 has to
    // look at the optional first.
    return v ? std::strtoll(v->c_str(), nullptr, 10) : 0;
}

std::string orEmpty(const std::optional<std::string>& v) { return v.value_or(std::string()); }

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

// PostgreSQL's hex form of a bytea: two digits for each byte after the leading \x. The text is
// twice as long as the bytes, so an image of 64 MiB takes 128 MiB on its way.
std::string byteaHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out = "\\x";
    out.reserve(2 + bytes.size() * 2);
    // Read as unsigned: where char is signed, a byte from 0x80 up would give a negative index.
    // 0x4f gives digits[4] and digits[15], "4f".
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::optional<std::string> byteaFromHex(const std::string& text)
{
    // A bare \x is a valid value of zero bytes; an odd length means that half a byte is missing.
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
        // One character that is no hex digit refuses the whole value rather than leaving a gap in
        // the bytes.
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
    // prepareSchema() gives bare reasons, so the server's name is put in front here, as the other
    // methods do for themselves.
    if (!server->prepareSchema(timeoutMs, error)) {
        error = server->m_where + ": " + error;
        return nullptr;
    }
    return server;
}

// Brings the release tables to kReleaseSchemaVersion. The usual case, tables already there, costs
// one query and takes no lock. Otherwise everything from BEGIN to COMMIT is one transaction, so a
// failed step leaves the tables and the recorded version as they were. A role without the right to
// change them still succeeds once some version exists, so this program can find itself working on
// older tables.
bool ReleaseServer::prepareSchema(int timeoutMs, std::string& error)
{
    // Gives 0 when the version table does not exist (SQLSTATE 42P01) and, through coalesce, when
    // it is empty. Any other failure, a lost connection included, gives nothing, so that it is not
    // taken for a fresh database.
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
    // Tables of a later version are left alone, because this program does not know what changed in
    // them. It returns false so that a caller can return the refusal in one statement.
    const auto newer = [&](int version) {
        error = "its release tables are version " + std::to_string(version) + ", newer than this program's (" +
                std::to_string(kReleaseSchemaVersion) + "); update vlx730-update";
        return false;
    };
    auto version = versionOnServer(error);
    if (!version) return false;
    if (*version == kReleaseSchemaVersion) return true;
    if (*version > kReleaseSchemaVersion) return newer(*version);

    // The ROLLBACK's own message is kept away from error, which still holds the cause.
    const auto rollback = [&] {
        std::string ignored;
        if (m_plant->connected()) m_plant->query("ROLLBACK", {}, timeoutMs, ignored);
        return false;
    };
    // A role that may not change the tables uses them as they are, once they exist.
    const bool tablesExist = *version >= 1;
    // 42501 is insufficient_privilege. The failed statement has aborted the transaction, and the
    // server refuses further queries in it, so it is rolled back before the connection is used
    // again. error is cleared because the caller then reports success.
    const auto mayNotChangeThem = [&](const std::string& state) {
        if (!m_plant->connected() || state != "42501" || !tablesExist) return false;
        rollback();
        error.clear();
        return true;
    };
    std::string state;
    // The advisory lock belongs to the transaction: a second program setting up tables waits here
    // until the first commits or rolls back. The version table is created before the version is
    // read again, since a query on a missing table would abort the transaction.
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
    // Read again under the lock, since another program may have done the work during the wait. If
    // 0 was read before and the other one left version 2, the loop below starts at 3 and runs
    // nothing.
    version = versionOnServer(error);
    if (!version) return rollback();
    if (*version > kReleaseSchemaVersion) {
        rollback();
        return newer(*version);
    }
    // From version 1 only kReleaseMigrations[1] runs. From 0 both run, in order, and the second
    // replaces a function the first made.
    for (int v = *version + 1; v <= kReleaseSchemaVersion; ++v) {
        if (!m_plant->query(kReleaseMigrations[v - 1], {}, timeoutMs, error, &state)) {
            if (mayNotChangeThem(state)) return true;
            error = "cannot bring its release tables to version " + std::to_string(v) + " (" + error + ")";
            return rollback();
        }
    }
    // Delete and insert keep one row in the version table. The version is committed together with
    // the migrations it stands for, and the COMMIT also frees the advisory lock.
    if (!m_plant->query("DELETE FROM vlx730.release_schema_version", {}, timeoutMs, error) ||
        !m_plant->query("INSERT INTO vlx730.release_schema_version (version) VALUES ($1::integer)",
                        {std::to_string(kReleaseSchemaVersion)}, timeoutMs, error) ||
        !m_plant->query("COMMIT", {}, timeoutMs, error))
        return rollback();
    return true;
}

// Stores the package and its plan as one row and gives the new id. Nothing here looks at the
// signature; a station checks the bytes itself before it uses them. The insert sets off the
// notification for a testing release too, but followers pass over it until change() resumes it.
std::optional<int64_t> ReleaseServer::publish(const ReleaseFiles& files, const ReleasePlan& plan, int timeoutMs,
                                              std::string& error)
{
    char pausePercent[32] = "";
    // Two decimals, as the column is numeric(5,2): 2.5 goes out as "2.50". Without a threshold the
    // parameter is NULL, and the trigger never pauses the release.
    if (plan.pausePercent) std::snprintf(pausePercent, sizeof pausePercent, "%.2f", *plan.pausePercent);
    // The order is that of $1 to $16 in the statement below, so a new column has to go into both
    // at the same place. The resource's name and bytes must be NULL together, or the table's check
    // refuses the row.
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
    // from lists the states an action may start in. "withdrawn" is in none of the lists, so
    // nothing leaves that state here, and stamp_release() refuses it in the database too. Resume
    // starts from testing as well, so it is also how a testing release goes out.
    const char* target = "";
    const char* from = "";
    switch (action) {
    case ReleaseAction::Pause:
        target = "paused";
        from = "{testing,released}";
        break;
    // The runs reported so far still count after a resume. With a threshold of 10 and 3 failures
    // in 20 runs, 300 >= 200 paused the release; one more confirmed run makes 300 >= 210 and
    // pauses it again.
    case ReleaseAction::Resume:
        target = "released";
        from = "{testing,paused}";
        break;
    case ReleaseAction::Withdraw:
        target = "withdrawn";
        from = "{testing,released,paused}";
        break;
    }
    // The allowed states are part of the UPDATE's condition, so the test and the change are one
    // step, and a state changed by someone else just before is not overwritten by mistake.
    const std::string idText = std::to_string(id);
    // A resumed release starts counting its threshold afresh only by its owner's choice: the
    // reason of an automatic pause is cleared, the runs stay.
    const auto rows = m_plant->query(
        "UPDATE vlx730.releases SET state = $2::text, state_reason = NULL"
        " WHERE id = $1::bigint AND state = ANY($3::text[]) RETURNING state",
        {idText, text(target), text(from)}, timeoutMs, error);
    if (!rows) {
        error = m_where + ": " + error;
        return std::nullopt;
    }
    if (!rows->empty()) return orEmpty(rows->at(0).at(0));
    // No row changed, and the state is read only to word the refusal. A second pause of release 7
    // finds it paused and gives "release 7 is paused: it cannot pause".
    const auto now = m_plant->query("SELECT state FROM vlx730.releases WHERE id = $1::bigint", {idText}, timeoutMs, error);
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
    // The 18 columns are read by position below, so their order matters. The lateral subquery
    // counts a release's runs once for three columns, and without runs it still gives a row of
    // zeros, so the release stays in the list. A run that is still running is in neither count and
    // so not in the total.
    const auto rows = m_plant->query(
        "SELECT r.id, r.product, r.version, r.state, r.station_groups::text, r.percent, r.pause_percent::float8,"
        " r.pause_min_runs, r.image_sha256, r.created_by,"
        " to_char(r.created_utc AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), r.changed_by,"
        " to_char(r.changed_utc AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), r.state_reason,"
        " (SELECT count(*) FROM vlx730.stations s WHERE s.release_id = r.id),"
        " u.confirmed + u.failed, u.confirmed, u.failed"
        " FROM vlx730.releases r CROSS JOIN LATERAL ("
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
        s.state = orEmpty(row[3]);
        s.groups = arrayItems(orEmpty(row[4]));
        s.percent = static_cast<int>(toInt64(row[5]));
        // Left unset for NULL, so that "no automatic pause" stays apart from a number.
        if (row[6]) s.pausePercent = std::strtod(row[6]->c_str(), nullptr);
        s.pauseMinRuns = static_cast<int>(toInt64(row[7]));
        s.imageSha256 = orEmpty(row[8]);
        s.createdBy = orEmpty(row[9]);
        s.createdUtc = orEmpty(row[10]);
        s.changedBy = orEmpty(row[11]);
        s.changedUtc = orEmpty(row[12]);
        s.stateReason = orEmpty(row[13]);
        s.stations = toInt64(row[14]);
        s.runs = toInt64(row[15]);
        s.confirmed = toInt64(row[16]);
        s.failed = toInt64(row[17]);
        out.push_back(std::move(s));
    }
    return out;
}

// Gives a group's releases in every state, with the share still to be judged: catchUp() skips
// those in testing and compares the percentage with the host's share. It takes the first that
// fits, so it depends on ORDER BY id DESC to get the newest. The package columns are left out,
// since this runs after every notification and the image is needed only when the choice changes.
std::optional<std::vector<ReleaseServer::Entry>> ReleaseServer::releasesOf(const std::string& group, int timeoutMs,
                                                                           std::string& error)
{
    const auto rows = m_plant->query("SELECT id, state, percent, image_sha256, state_reason FROM vlx730.releases"
                                     " WHERE $1::text = ANY(station_groups) ORDER BY id DESC",
                                     {group}, timeoutMs, error);
    if (!rows) {
        error = m_where + ": " + error;
        return std::nullopt;
    }
    std::vector<Entry> out;
    for (const auto& row : *rows) {
        if (row.size() < 5) break;
        out.push_back({toInt64(row[0]), orEmpty(row[1]), static_cast<int>(toInt64(row[2])), orEmpty(row[3]),
                       orEmpty(row[4])});
    }
    return out;
}

// Three outcomes: no outer value, with error set, when the query or the decoding fails; an outer
// value with nothing in it when no row with this id comes back; the files otherwise. A follower
// reconnects after the first and stops the station on the second.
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
    // Decodes one bytea column and tells whether it could. A NULL fails, as the empty text it
    // becomes lacks the leading \x, while a file of zero bytes passes.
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
    // Stays unset for a NULL column, in step with resourceName: the table's check keeps the two
    // NULL together, and writeReleaseFolder() reads the name whenever resource is set.
    if (row[9]) f.resource = resource;
    return std::optional<ReleaseFiles>(std::move(f));
}

// Inserts or refreshes the row of the role that is logged in: station_role comes from its default,
// current_user, so two stations sharing a role would share one row. The group is stored on the
// first call and is absent from the update, so a station configured for north that was moved to
// south gets south back. stamp_run_release() ties runs to the release given here, so this has to
// be called again after each change of release.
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

// The registration belongs to the database session, so each new connection has to call this again.
// LISTEN takes a channel name and no parameter, hence the joined text.
bool ReleaseServer::listen(int timeoutMs, std::string& error)
{
    if (!m_plant->query(std::string("LISTEN ") + kReleaseChannel, {}, timeoutMs, error)) {
        error = m_where + ": " + error;
        return false;
    }
    return true;
}
