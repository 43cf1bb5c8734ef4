-- Rights on a plant's history server (PostgreSQL), run once by the database's owner after
-- the tables exist (the first connection of a role that may create them sets them up; see
-- the README's "Plant history").
--
-- Stations: members of vlx730_station insert their records and update their own rows,
-- nothing more. Each station logs in as a role of its own, so "its own rows" are the rows it
-- sent (station_role is filled in by the server from the role that inserted the row).
CREATE ROLE vlx730_station NOLOGIN;
GRANT USAGE ON SCHEMA vlx730 TO vlx730_station;
GRANT SELECT ON vlx730.schema_version TO vlx730_station;
-- An upsert reads the row it meets (a finished row is never replaced by a late "running"
-- copy), so stations may read too; the policy below lets each read its own rows only.
GRANT SELECT, INSERT, UPDATE ON vlx730.runs TO vlx730_station;
ALTER TABLE vlx730.runs ENABLE ROW LEVEL SECURITY;
CREATE POLICY station_rows ON vlx730.runs TO vlx730_station
    USING (station_role = current_user) WITH CHECK (station_role = current_user);

-- Readers (quality engineers, `vlx730-update history --server`): every row, read only.
CREATE ROLE vlx730_reader NOLOGIN;
GRANT USAGE ON SCHEMA vlx730 TO vlx730_reader;
GRANT SELECT ON vlx730.schema_version, vlx730.runs TO vlx730_reader;
CREATE POLICY reader_rows ON vlx730.runs FOR SELECT TO vlx730_reader USING (true);
