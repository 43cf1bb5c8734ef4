-- Rights on a plant's history server (PostgreSQL), run after the tables exist (the first
-- connection of a role that may create them sets them up; see the README's "Plant
-- history"). It creates roles, so it runs as a role with CREATEROLE that owns the tables
-- (or a superuser):
--     psql "host=... dbname=... user=OWNER" -f /usr/share/vlx730/sql/plant-history-roles.sql
-- Running it again changes nothing: a plant that already runs the tables runs it again to
-- get the rules of this version.
--
-- Stations: members of vlx730_station insert their records and complete their own rows
-- while those are still "running", nothing more. Each station logs in as a role of its
-- own; the server stamps each row with that role (station_role) and the time it received it
-- (received_utc), and a station may set neither.
DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'vlx730_station') THEN
        CREATE ROLE vlx730_station NOLOGIN;
    END IF;
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'vlx730_reader') THEN
        CREATE ROLE vlx730_reader NOLOGIN;
    END IF;
END $$;

GRANT USAGE ON SCHEMA vlx730 TO vlx730_station;
GRANT SELECT ON vlx730.schema_version TO vlx730_station;
-- Column by column: station_role and received_utc are the server's. An upsert reads the row
-- it meets (a finished row is never replaced by a late "running" copy), so stations may read
-- too; the policies below let each read its own rows only. A record's id and host are
-- written once.
REVOKE ALL ON vlx730.runs FROM vlx730_station;
GRANT SELECT ON vlx730.runs TO vlx730_station;
GRANT INSERT (record_id, started_utc, duration_ms, serial, port, control_version, image_size, image_sha256,
              status, advisory, host, outcome, check_result, attempt, slot, signer_key_id, version_check,
              from_version, downgrade_allowed_by) ON vlx730.runs TO vlx730_station;
GRANT UPDATE (started_utc, duration_ms, serial, port, control_version, image_size, image_sha256, status,
              advisory, outcome, check_result, attempt, slot, signer_key_id, version_check, from_version,
              downgrade_allowed_by) ON vlx730.runs TO vlx730_station;

ALTER TABLE vlx730.runs ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS station_rows ON vlx730.runs;
DROP POLICY IF EXISTS station_read ON vlx730.runs;
DROP POLICY IF EXISTS station_insert ON vlx730.runs;
DROP POLICY IF EXISTS station_update ON vlx730.runs;
CREATE POLICY station_read ON vlx730.runs FOR SELECT TO vlx730_station
    USING (station_role = current_user);
CREATE POLICY station_insert ON vlx730.runs FOR INSERT TO vlx730_station
    WITH CHECK (station_role = current_user);
-- A finished record stays as it was sent: only a row still "running" may be completed.
CREATE POLICY station_update ON vlx730.runs FOR UPDATE TO vlx730_station
    USING (station_role = current_user AND outcome = 'running')
    WITH CHECK (station_role = current_user);

-- Readers (quality engineers, `vlx730-update history --server`): every row, read only.
GRANT USAGE ON SCHEMA vlx730 TO vlx730_reader;
GRANT SELECT ON vlx730.schema_version, vlx730.runs TO vlx730_reader;
DROP POLICY IF EXISTS reader_rows ON vlx730.runs;
CREATE POLICY reader_rows ON vlx730.runs FOR SELECT TO vlx730_reader USING (true);
