-- 4: the role stamped on a row is the login that sent it (session_user), not the role it
-- has set itself to: a station that does SET ROLE vlx730_station still writes as itself.
CREATE OR REPLACE FUNCTION vlx730.stamp_run() RETURNS trigger LANGUAGE plpgsql AS $$
 BEGIN
  NEW.received_utc := now();
  IF TG_OP = 'INSERT' THEN
   NEW.station_role := session_user;
  ELSE
   NEW.station_role := OLD.station_role;
   IF NEW.record_id IS DISTINCT FROM OLD.record_id OR NEW.host IS DISTINCT FROM OLD.host THEN
    RAISE EXCEPTION 'the id and host of record % do not change', OLD.record_id USING ERRCODE = '23514';
   END IF;
  END IF;
  RETURN NEW;
 END $$;
ALTER TABLE vlx730.runs ALTER COLUMN station_role SET DEFAULT session_user;
