-- 4: the release desk's trail. Every publish, state change, share or threshold change, the
-- server's own pause, the desk's resume of it, and every move of a station to another group
-- is a row of vlx730.release_log, written by the server's triggers alone: who (the login, and
-- the role in effect when the login took another with SET ROLE), when (the server's clock),
-- and why (the reason the desk gave its command, set for the transaction as vlx730.reason).
-- The rows are only ever added, and only by a trigger: not even the tables' owner writes,
-- changes or deletes one by hand.
CREATE TABLE vlx730.release_log (
 id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
 logged_utc timestamptz NOT NULL DEFAULT clock_timestamp(),
 release_id bigint REFERENCES vlx730.releases (id),
 change text NOT NULL,
 state text,
 login name,
 acting_role name,
 reason text CHECK (char_length(reason) <= 200),
 station_groups text[],
 percent integer,
 pause_percent numeric(5,2),
 pause_min_runs integer,
 station_role name,
 from_group text,
 to_group text,
 runs bigint,
 failures bigint);
CREATE INDEX release_log_release ON vlx730.release_log (release_id);

CREATE FUNCTION vlx730.guard_release_log() RETURNS trigger LANGUAGE plpgsql AS $$
 BEGIN
-- A row comes from one of the server's triggers, which run one level down.
  IF TG_OP = 'INSERT' AND pg_trigger_depth() > 1 THEN RETURN NEW; END IF;
  RAISE EXCEPTION 'the release log is kept by the server: it is not written by hand' USING ERRCODE = '42501';
 END $$;
CREATE TRIGGER release_log_guard BEFORE INSERT OR UPDATE OR DELETE ON vlx730.release_log
 FOR EACH ROW EXECUTE FUNCTION vlx730.guard_release_log();
CREATE TRIGGER release_log_no_truncate BEFORE TRUNCATE ON vlx730.release_log
 FOR EACH STATEMENT EXECUTE FUNCTION vlx730.guard_release_log();

-- The reason the desk's command set for its transaction; none when it set none.
CREATE FUNCTION vlx730.release_reason() RETURNS text LANGUAGE sql STABLE AS $$
 SELECT nullif(current_setting('vlx730.reason', true), '') $$;
-- The role the login acts as after SET ROLE; none when it took none. A trigger that runs
-- with its owner's rights still sees the session's role setting.
CREATE FUNCTION vlx730.release_acting_role() RETURNS name LANGUAGE sql STABLE AS $$
 SELECT CASE WHEN current_setting('role') IN ('none', session_user::text) THEN NULL
             ELSE current_setting('role')::name END $$;

CREATE FUNCTION vlx730.log_release_change() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
 SET search_path = pg_catalog, pg_temp AS $$
 DECLARE
  change text;
 BEGIN
  IF TG_OP = 'INSERT' THEN
   change := 'publish';
  ELSIF NEW.state IS DISTINCT FROM OLD.state THEN
   change := CASE NEW.state WHEN 'paused' THEN 'pause' WHEN 'released' THEN 'resume'
                            WHEN 'withdrawn' THEN 'withdraw' ELSE NEW.state END;
  END IF;
  IF change IS NOT NULL THEN
   INSERT INTO vlx730.release_log (release_id, change, state, login, acting_role, reason, station_groups, percent,
                                   pause_percent, pause_min_runs)
    VALUES (NEW.id, change, NEW.state, session_user, vlx730.release_acting_role(), vlx730.release_reason(),
            NEW.station_groups, NEW.percent, NEW.pause_percent, NEW.pause_min_runs);
  END IF;
  IF TG_OP = 'UPDATE' AND (NEW.station_groups, NEW.percent) IS DISTINCT FROM (OLD.station_groups, OLD.percent) THEN
   INSERT INTO vlx730.release_log (release_id, change, state, login, acting_role, reason, station_groups, percent)
    VALUES (NEW.id, 'share', NEW.state, session_user, vlx730.release_acting_role(), vlx730.release_reason(),
            NEW.station_groups, NEW.percent);
  END IF;
  IF TG_OP = 'UPDATE' AND (NEW.pause_percent, NEW.pause_min_runs) IS DISTINCT FROM (OLD.pause_percent, OLD.pause_min_runs) THEN
   INSERT INTO vlx730.release_log (release_id, change, state, login, acting_role, reason, pause_percent, pause_min_runs)
    VALUES (NEW.id, 'threshold', NEW.state, session_user, vlx730.release_acting_role(), vlx730.release_reason(),
            NEW.pause_percent, NEW.pause_min_runs);
  END IF;
  RETURN NULL;
 END $$;
CREATE TRIGGER releases_log AFTER INSERT OR UPDATE ON vlx730.releases
 FOR EACH ROW EXECUTE FUNCTION vlx730.log_release_change();

-- The desk's resume of a release the server paused removes the pause's row; the release's
-- own state stays `released`, so the resume is kept here.
CREATE FUNCTION vlx730.log_release_unpause() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
 SET search_path = pg_catalog, pg_temp AS $$
 BEGIN
  INSERT INTO vlx730.release_log (release_id, change, state, login, acting_role, reason)
   SELECT OLD.release_id, 'resume', r.state, session_user, vlx730.release_acting_role(), vlx730.release_reason()
   FROM vlx730.releases r WHERE r.id = OLD.release_id;
  RETURN NULL;
 END $$;
CREATE TRIGGER release_pauses_log AFTER DELETE ON vlx730.release_pauses
 FOR EACH ROW EXECUTE FUNCTION vlx730.log_release_unpause();

CREATE FUNCTION vlx730.log_station_move() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
 SET search_path = pg_catalog, pg_temp AS $$
 BEGIN
  INSERT INTO vlx730.release_log (change, login, acting_role, reason, station_role, from_group, to_group)
   VALUES ('move', session_user, vlx730.release_acting_role(), vlx730.release_reason(), NEW.station_role,
           OLD.station_group, NEW.station_group);
  RETURN NULL;
 END $$;
CREATE TRIGGER stations_log AFTER UPDATE OF station_group ON vlx730.stations
 FOR EACH ROW WHEN (NEW.station_group IS DISTINCT FROM OLD.station_group)
 EXECUTE FUNCTION vlx730.log_station_move();

-- The server's own pause, with its figures. Its row is made by the pause's trigger on the
-- runs table while that trigger holds the release's tally row, so the runs counted here are
-- the ones the pause was decided on. It names no login: the server made the change.
CREATE FUNCTION vlx730.log_release_pause() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
 SET search_path = pg_catalog, pg_temp AS $$
 BEGIN
  INSERT INTO vlx730.release_log (release_id, change, state, reason, pause_percent, pause_min_runs, runs, failures)
   SELECT NEW.release_id, 'automatic-pause', 'paused', NEW.reason, r.pause_percent, r.pause_min_runs,
          u.finished, u.failures
   FROM vlx730.releases r CROSS JOIN LATERAL (
    SELECT count(*) FILTER (WHERE outcome IN ('confirmed', 'not-confirmed', 'aborted', 'interrupted', 'no-result')) AS finished,
           count(*) FILTER (WHERE outcome IN ('not-confirmed', 'aborted', 'interrupted', 'no-result')) AS failures
    FROM vlx730.runs WHERE release_id = NEW.release_id) u
   WHERE r.id = NEW.release_id;
  RETURN NULL;
 END $$;
CREATE TRIGGER release_pauses_log_pause AFTER INSERT ON vlx730.release_pauses
 FOR EACH ROW EXECUTE FUNCTION vlx730.log_release_pause();
