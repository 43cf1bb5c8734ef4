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
-- own; the server stamps each row with that login (station_role) and the time it received it
-- (received_utc), and a station may set neither. Every rule below compares with the login
-- (session_user), never with the role in effect (current_user): a station that does
-- SET ROLE vlx730_station stays itself and gains nothing, and a role that is no member
-- cannot take the station role at all.
-- It runs as one transaction: a login that may not make one of its changes (a station's, for
-- instance) gets an error and the server keeps every right as it was, none half-applied.
-- `vlx730-update plant setup` gives the same rights and makes the tables too.
BEGIN;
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
              from_version, downgrade_allowed_by, refusal, lot, reason, detail, work_order, operator_name)
       ON vlx730.runs TO vlx730_station;
GRANT UPDATE (started_utc, duration_ms, serial, port, control_version, image_size, image_sha256, status,
              advisory, outcome, check_result, attempt, slot, signer_key_id, version_check, from_version,
              downgrade_allowed_by, refusal, lot, reason, detail, work_order, operator_name) ON vlx730.runs
       TO vlx730_station;

ALTER TABLE vlx730.runs ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS station_rows ON vlx730.runs;
DROP POLICY IF EXISTS station_read ON vlx730.runs;
DROP POLICY IF EXISTS station_insert ON vlx730.runs;
DROP POLICY IF EXISTS station_update ON vlx730.runs;
CREATE POLICY station_read ON vlx730.runs FOR SELECT TO vlx730_station
    USING (station_role = session_user);
CREATE POLICY station_insert ON vlx730.runs FOR INSERT TO vlx730_station
    WITH CHECK (station_role = session_user);
-- A finished record stays as it was sent: only a row still "running" may be completed.
CREATE POLICY station_update ON vlx730.runs FOR UPDATE TO vlx730_station
    USING (station_role = session_user AND outcome = 'running')
    WITH CHECK (station_role = session_user);

-- Readers (quality engineers, `vlx730-update history --server`): every row, read only.
GRANT USAGE ON SCHEMA vlx730 TO vlx730_reader;
GRANT SELECT ON vlx730.schema_version, vlx730.runs TO vlx730_reader;
DROP POLICY IF EXISTS reader_rows ON vlx730.runs;
CREATE POLICY reader_rows ON vlx730.runs FOR SELECT TO vlx730_reader USING (true);

-- Releases (`vlx730-update release`), once their tables exist: the tables' owner sets them up
-- with its first release command (`vlx730-update release --server ... list`), then runs this
-- file again.
--   vlx730_release_manager publishes releases and changes their state; the package of a
--     release never changes (the server refuses it), and it reads every station and run.
--   Stations register themselves once, with their group; after that only a release manager
--     moves a station to another group. A station reads the releases of its own group only.
--   Readers read everything.
DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'vlx730_release_manager') THEN
        CREATE ROLE vlx730_release_manager NOLOGIN;
    END IF;
    IF to_regclass('vlx730.releases') IS NULL THEN
        RAISE NOTICE 'no release tables yet: run a release command as the tables'' owner, then this file again';
        RETURN;
    END IF;

    GRANT USAGE ON SCHEMA vlx730 TO vlx730_release_manager;
    GRANT SELECT ON vlx730.schema_version, vlx730.release_schema_version
        TO vlx730_release_manager, vlx730_station, vlx730_reader;

    REVOKE ALL ON vlx730.releases, vlx730.stations FROM vlx730_release_manager, vlx730_station, vlx730_reader;
    GRANT SELECT, INSERT ON vlx730.releases TO vlx730_release_manager;
    GRANT UPDATE (state, state_reason, station_groups, percent, pause_percent, pause_min_runs)
        ON vlx730.releases TO vlx730_release_manager;
    GRANT SELECT, UPDATE (station_group) ON vlx730.stations TO vlx730_release_manager;
    GRANT SELECT ON vlx730.runs TO vlx730_release_manager;

    GRANT SELECT ON vlx730.releases TO vlx730_station;
    GRANT SELECT, INSERT (host, station_group, release_id), UPDATE (host, release_id, seen_utc)
        ON vlx730.stations TO vlx730_station;
    -- A station's runs name the release they used; the server keeps that only for one of
    -- its group's releases whose image the run sent, on every write.
    GRANT INSERT (release_id), UPDATE (release_id) ON vlx730.runs TO vlx730_station;

    -- The server's automatic pauses (tables from version 3): the desk's resume removes one.
    IF to_regclass('vlx730.release_pauses') IS NOT NULL THEN
        REVOKE ALL ON vlx730.release_pauses FROM vlx730_release_manager, vlx730_station, vlx730_reader;
        GRANT SELECT, DELETE ON vlx730.release_pauses TO vlx730_release_manager;
        GRANT SELECT ON vlx730.release_pauses TO vlx730_station, vlx730_reader;
        ALTER TABLE vlx730.release_pauses ENABLE ROW LEVEL SECURITY;
        DROP POLICY IF EXISTS manager_pauses ON vlx730.release_pauses;
        DROP POLICY IF EXISTS station_group_pauses ON vlx730.release_pauses;
        DROP POLICY IF EXISTS reader_pauses ON vlx730.release_pauses;
        CREATE POLICY manager_pauses ON vlx730.release_pauses TO vlx730_release_manager USING (true);
        -- The pauses of the releases the station may read.
        CREATE POLICY station_group_pauses ON vlx730.release_pauses FOR SELECT TO vlx730_station
            USING (EXISTS (SELECT 1 FROM vlx730.releases r WHERE r.id = release_pauses.release_id));
        CREATE POLICY reader_pauses ON vlx730.release_pauses FOR SELECT TO vlx730_reader USING (true);
    END IF;

    GRANT SELECT ON vlx730.releases, vlx730.stations TO vlx730_reader;

    ALTER TABLE vlx730.releases ENABLE ROW LEVEL SECURITY;
    ALTER TABLE vlx730.stations ENABLE ROW LEVEL SECURITY;
    DROP POLICY IF EXISTS manager_releases ON vlx730.releases;
    DROP POLICY IF EXISTS station_group_releases ON vlx730.releases;
    DROP POLICY IF EXISTS reader_releases ON vlx730.releases;
    DROP POLICY IF EXISTS manager_stations ON vlx730.stations;
    DROP POLICY IF EXISTS station_own_row ON vlx730.stations;
    DROP POLICY IF EXISTS reader_stations ON vlx730.stations;
    DROP POLICY IF EXISTS manager_runs ON vlx730.runs;
    CREATE POLICY manager_releases ON vlx730.releases TO vlx730_release_manager USING (true) WITH CHECK (true);
    CREATE POLICY station_group_releases ON vlx730.releases FOR SELECT TO vlx730_station
        USING (station_groups && ARRAY(SELECT s.station_group FROM vlx730.stations s
                                       WHERE s.station_role = session_user));
    CREATE POLICY reader_releases ON vlx730.releases FOR SELECT TO vlx730_reader USING (true);
    CREATE POLICY manager_stations ON vlx730.stations TO vlx730_release_manager USING (true) WITH CHECK (true);
    CREATE POLICY station_own_row ON vlx730.stations TO vlx730_station
        USING (station_role = session_user) WITH CHECK (station_role = session_user);
    CREATE POLICY reader_stations ON vlx730.stations FOR SELECT TO vlx730_reader USING (true);
    CREATE POLICY manager_runs ON vlx730.runs FOR SELECT TO vlx730_release_manager USING (true);
END $$;

COMMIT;
