-- Version 3: the server's rules hold whoever connects and whatever role a login takes.
-- - Who wrote a row is the login (session_user): a station that does SET ROLE
-- vlx730_station is still itself, and gains nothing.
-- - A run names a release only when it is one of the sender's group's releases and the
-- run sent its image, on every write of the row, not just the first; the check runs
-- with the owner's rights, so lacking read rights changes nothing.
-- - A station follows only one of its group's releases.
-- - The automatic pause is a row of its own (release_pauses) and the runs of a release
-- are counted one after the other under the lock of the release's row in release_tallies,
-- not the release's own row: no station's transaction ever holds a lock on a release's
-- row, so the desk's pause and withdraw never wait for one, whatever a station's
-- connection does. A login may take an advisory lock of any number, which would let a
-- station of one group hold up the reports of another's; release_tallies is the owner's
-- alone, so only the pause's own trigger can lock its rows.
CREATE OR REPLACE FUNCTION vlx730.stamp_release() RETURNS trigger LANGUAGE plpgsql AS $$
 BEGIN
  IF TG_OP = 'INSERT' THEN
   NEW.created_by := session_user;
   NEW.created_utc := now();
   NEW.changed_by := NULL;
   NEW.changed_utc := NULL;
   RETURN NEW;
  END IF;
  IF (NEW.product, NEW.version, NEW.control_name, NEW.control_file, NEW.image_name, NEW.image, NEW.sums,
      NEW.sums_signature, NEW.resource_name, NEW.resource_package, NEW.image_sha256, NEW.created_by,
      NEW.created_utc) IS DISTINCT FROM
     (OLD.product, OLD.version, OLD.control_name, OLD.control_file, OLD.image_name, OLD.image, OLD.sums,
      OLD.sums_signature, OLD.resource_name, OLD.resource_package, OLD.image_sha256, OLD.created_by,
      OLD.created_utc) THEN
   RAISE EXCEPTION 'the package of release % does not change; publish a new release', OLD.id
    USING ERRCODE = '23514';
  END IF;
  IF OLD.state = 'withdrawn' AND NEW.state <> 'withdrawn' THEN
   RAISE EXCEPTION 'release % is withdrawn', OLD.id USING ERRCODE = '23514';
  END IF;
  IF NEW.state IS DISTINCT FROM OLD.state THEN
   NEW.changed_by := session_user;
   NEW.changed_utc := now();
  END IF;
  RETURN NEW;
 END $$;
ALTER TABLE vlx730.releases ALTER COLUMN created_by SET DEFAULT session_user;
ALTER TABLE vlx730.stations ALTER COLUMN station_role SET DEFAULT session_user;
-- A station's row names a release of its group, or none. A station that names another
-- group's release is refused; when the desk moves a station to another group, the release
-- it followed is no longer its own and is dropped (a release the desk takes from the
-- group is dropped at the station's next write; `list` counts only the stations of a
-- release's groups meanwhile).
CREATE FUNCTION vlx730.check_station_release() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
 SET search_path = pg_catalog, pg_temp AS $$
 DECLARE
  held_group text := NEW.station_group;
 BEGIN
  IF NEW.release_id IS NULL THEN RETURN NEW; END IF;
-- An upsert's row meets the stored one, whose group is the one that holds.
  IF TG_OP = 'INSERT' THEN
   SELECT s.station_group INTO held_group FROM vlx730.stations s WHERE s.station_role = NEW.station_role;
   IF NOT FOUND THEN held_group := NEW.station_group; END IF;
  END IF;
  IF EXISTS (SELECT 1 FROM vlx730.releases r WHERE r.id = NEW.release_id
             AND held_group = ANY(r.station_groups)) THEN
   RETURN NEW;
  END IF;
  IF TG_OP = 'UPDATE' AND NEW.release_id IS NOT DISTINCT FROM OLD.release_id THEN
   NEW.release_id := NULL;
   RETURN NEW;
  END IF;
  RAISE EXCEPTION 'release % is not one of group %''s releases', NEW.release_id, held_group
   USING ERRCODE = '23514';
 END $$;
UPDATE vlx730.stations s SET release_id = NULL WHERE release_id IS NOT NULL AND NOT EXISTS
 (SELECT 1 FROM vlx730.releases r WHERE r.id = s.release_id AND s.station_group = ANY(r.station_groups));
CREATE TRIGGER stations_release BEFORE INSERT OR UPDATE ON vlx730.stations
 FOR EACH ROW EXECUTE FUNCTION vlx730.check_station_release();
-- The release a run names, checked on every write: kept when it is one of the group's
-- releases of the station that sent the run (the login that inserted it) and the run
-- sent its image; otherwise the release that station follows when the run sent its
-- image; otherwise none.
CREATE OR REPLACE FUNCTION vlx730.stamp_run_release() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
 SET search_path = pg_catalog, pg_temp AS $$
 DECLARE
  sender name := CASE WHEN TG_OP = 'INSERT' THEN session_user ELSE OLD.station_role END;
  sender_group text;
 BEGIN
  SELECT s.station_group INTO sender_group FROM vlx730.stations s WHERE s.station_role = sender;
  IF NEW.release_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM vlx730.releases r
      WHERE r.id = NEW.release_id AND r.image_sha256 = NEW.image_sha256
      AND sender_group = ANY(r.station_groups)) THEN
   NEW.release_id := NULL;
  END IF;
  IF NEW.release_id IS NULL THEN
   SELECT s.release_id INTO NEW.release_id FROM vlx730.stations s
    JOIN vlx730.releases r ON r.id = s.release_id
    WHERE s.station_role = sender AND r.image_sha256 = NEW.image_sha256
    AND s.station_group = ANY(r.station_groups);
  END IF;
  RETURN NEW;
 END $$;
-- Runs an older version let a station move to a release whose image they did not send
-- count for none; the server's receipt stamp of those rows stays as it was.
ALTER TABLE vlx730.runs DISABLE TRIGGER runs_stamp;
UPDATE vlx730.runs u SET release_id = NULL WHERE release_id IS NOT NULL AND NOT EXISTS
 (SELECT 1 FROM vlx730.releases r WHERE r.id = u.release_id AND r.image_sha256 = u.image_sha256);
ALTER TABLE vlx730.runs ENABLE TRIGGER runs_stamp;
DROP TRIGGER runs_release ON vlx730.runs;
CREATE TRIGGER runs_release BEFORE INSERT OR UPDATE ON vlx730.runs
 FOR EACH ROW EXECUTE FUNCTION vlx730.stamp_run_release();
CREATE TABLE vlx730.release_tallies (
 release_id bigint PRIMARY KEY);
CREATE TABLE vlx730.release_pauses (
 release_id bigint PRIMARY KEY REFERENCES vlx730.releases (id),
 reason text NOT NULL,
 paused_utc timestamptz NOT NULL DEFAULT now());
CREATE FUNCTION vlx730.notify_release_pause() RETURNS trigger LANGUAGE plpgsql AS $$
 BEGIN
  PERFORM pg_notify('vlx730_release', CASE WHEN TG_OP = 'DELETE' THEN OLD.release_id ELSE NEW.release_id END::text);
  RETURN NULL;
 END $$;
CREATE TRIGGER release_pauses_notify AFTER INSERT OR DELETE ON vlx730.release_pauses
 FOR EACH ROW EXECUTE FUNCTION vlx730.notify_release_pause();
CREATE OR REPLACE FUNCTION vlx730.pause_failing_release() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
 SET search_path = pg_catalog, pg_temp AS $$
 DECLARE
  threshold numeric;
  min_runs integer;
  finished bigint;
  failures bigint;
 BEGIN
-- Runs finished at once by several stations are counted one after the other, each
-- seeing the ones before it: the upsert locks the release's tally row until the end of
-- the report's transaction (the first report of a release makes the row).
  INSERT INTO vlx730.release_tallies (release_id) VALUES (NEW.release_id)
   ON CONFLICT (release_id) DO UPDATE SET release_id = EXCLUDED.release_id;
  SELECT pause_percent, pause_min_runs INTO threshold, min_runs FROM vlx730.releases
   WHERE id = NEW.release_id AND state = 'released' AND pause_percent IS NOT NULL;
  IF NOT FOUND OR EXISTS (SELECT 1 FROM vlx730.release_pauses WHERE release_id = NEW.release_id) THEN
   RETURN NULL;
  END IF;
  SELECT count(*) FILTER (WHERE outcome IN ('confirmed', 'not-confirmed', 'aborted', 'interrupted', 'no-result')),
         count(*) FILTER (WHERE outcome IN ('not-confirmed', 'aborted', 'interrupted', 'no-result'))
   INTO finished, failures FROM vlx730.runs WHERE release_id = NEW.release_id;
  IF finished >= min_runs AND failures * 100 >= threshold * finished THEN
   INSERT INTO vlx730.release_pauses (release_id, reason) VALUES (NEW.release_id,
    format('paused by the server: %s of %s runs failed (threshold %s%% of at least %s)',
           failures, finished, threshold::float8, min_runs))
    ON CONFLICT (release_id) DO NOTHING;
  END IF;
  RETURN NULL;
 END $$;
