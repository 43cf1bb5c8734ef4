-- 1: releases, stations, the release a run used, the notification and the automatic pause.
CREATE TABLE vlx730.releases (
 id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
 product text NOT NULL,
 version text NOT NULL,
 control_name text NOT NULL,
 control_file bytea NOT NULL,
 image_name text NOT NULL,
 image bytea NOT NULL,
 sums bytea NOT NULL,
 sums_signature bytea NOT NULL,
 resource_name text,
 resource_package bytea,
 image_sha256 text NOT NULL CHECK (image_sha256 ~ '^[0-9a-f]{64}$'),
 state text NOT NULL DEFAULT 'released' CHECK (state IN ('testing', 'released', 'paused', 'withdrawn')),
 station_groups text[] NOT NULL CHECK (cardinality(station_groups) > 0),
 percent integer NOT NULL DEFAULT 100 CHECK (percent BETWEEN 0 AND 100),
 pause_percent numeric(5,2) CHECK (pause_percent > 0 AND pause_percent <= 100),
 pause_min_runs integer NOT NULL DEFAULT 1 CHECK (pause_min_runs >= 1),
 state_reason text,
 created_by name NOT NULL DEFAULT current_user,
 created_utc timestamptz NOT NULL DEFAULT now(),
 changed_by name,
 changed_utc timestamptz,
 CHECK ((resource_name IS NULL) = (resource_package IS NULL)));
CREATE INDEX releases_groups ON vlx730.releases USING gin (station_groups);
-- One row per station role: its host, its group, the release it follows now.
CREATE TABLE vlx730.stations (
 station_role name PRIMARY KEY DEFAULT current_user,
 host text NOT NULL,
 station_group text NOT NULL,
 release_id bigint REFERENCES vlx730.releases (id),
 seen_utc timestamptz NOT NULL DEFAULT now());
ALTER TABLE vlx730.runs ADD COLUMN IF NOT EXISTS release_id bigint;
CREATE INDEX IF NOT EXISTS runs_release ON vlx730.runs (release_id) WHERE release_id IS NOT NULL;
-- The server stamps who made a release and who changed it last; the package itself and
-- its maker never change, and a withdrawn release stays withdrawn.
CREATE FUNCTION vlx730.stamp_release() RETURNS trigger LANGUAGE plpgsql AS $$
 BEGIN
  IF TG_OP = 'INSERT' THEN
   NEW.created_by := current_user;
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
   NEW.changed_by := current_user;
   NEW.changed_utc := now();
  END IF;
  RETURN NEW;
 END $$;
CREATE TRIGGER releases_stamp BEFORE INSERT OR UPDATE ON vlx730.releases
 FOR EACH ROW EXECUTE FUNCTION vlx730.stamp_release();
-- Stations wake on this; they read the table again, so a lost notification costs nothing
-- but time.
CREATE FUNCTION vlx730.notify_release() RETURNS trigger LANGUAGE plpgsql AS $$
 BEGIN
  IF TG_OP = 'INSERT' OR NEW.state IS DISTINCT FROM OLD.state
     OR NEW.station_groups IS DISTINCT FROM OLD.station_groups OR NEW.percent IS DISTINCT FROM OLD.percent THEN
   PERFORM pg_notify('vlx730_release', NEW.id::text);
  END IF;
  RETURN NULL;
 END $$;
CREATE TRIGGER releases_notify AFTER INSERT OR UPDATE ON vlx730.releases
 FOR EACH ROW EXECUTE FUNCTION vlx730.notify_release();
-- The automatic pause. It runs with its owner's rights: a station may neither read the
-- other stations' runs nor change a release. The release's row is locked first, so that
-- runs reported at once by several stations are counted one after the other and none is
-- missed at the threshold.
CREATE FUNCTION vlx730.pause_failing_release() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
 SET search_path = pg_catalog, pg_temp AS $$
 DECLARE
  threshold numeric;
  min_runs integer;
  finished bigint;
  failures bigint;
 BEGIN
  SELECT pause_percent, pause_min_runs INTO threshold, min_runs FROM vlx730.releases
   WHERE id = NEW.release_id AND state = 'released' AND pause_percent IS NOT NULL FOR UPDATE;
  IF NOT FOUND THEN RETURN NULL; END IF;
  SELECT count(*) FILTER (WHERE outcome IN ('confirmed', 'not-confirmed', 'aborted', 'interrupted', 'no-result')),
         count(*) FILTER (WHERE outcome IN ('not-confirmed', 'aborted', 'interrupted', 'no-result'))
   INTO finished, failures FROM vlx730.runs WHERE release_id = NEW.release_id;
  IF finished >= min_runs AND failures * 100 >= threshold * finished THEN
   UPDATE vlx730.releases SET state = 'paused',
    state_reason = format('paused by the server: %s of %s runs failed (threshold %s%% of at least %s)',
                          failures, finished, threshold::float8, min_runs)
    WHERE id = NEW.release_id;
  END IF;
  RETURN NULL;
 END $$;
-- A run reported by a station that follows a release is that release's when it sent the
-- release's image. A station role that may not read the release tables yet (the roles
-- file not run again) reports its runs as before.
CREATE FUNCTION vlx730.stamp_run_release() RETURNS trigger LANGUAGE plpgsql AS $$
 BEGIN
  IF NEW.release_id IS NULL THEN
   BEGIN
    SELECT s.release_id INTO NEW.release_id FROM vlx730.stations s
     JOIN vlx730.releases r ON r.id = s.release_id
     WHERE s.station_role = current_user AND r.image_sha256 = NEW.image_sha256;
   EXCEPTION WHEN insufficient_privilege THEN
    NULL;
   END;
  END IF;
  RETURN NEW;
 END $$;
CREATE TRIGGER runs_release BEFORE INSERT ON vlx730.runs
 FOR EACH ROW EXECUTE FUNCTION vlx730.stamp_run_release();
CREATE TRIGGER runs_pause_release AFTER INSERT OR UPDATE OF outcome, release_id ON vlx730.runs
 FOR EACH ROW WHEN (NEW.release_id IS NOT NULL AND NEW.outcome <> 'running')
 EXECUTE FUNCTION vlx730.pause_failing_release();
