-- 2: the server, not the station, stamps when it received a row and which role sent it
-- (kept on later updates); a record's id and host never change once stored.
CREATE FUNCTION vlx730.stamp_run() RETURNS trigger LANGUAGE plpgsql AS $$
 BEGIN
  NEW.received_utc := now();
  IF TG_OP = 'INSERT' THEN
   NEW.station_role := current_user;
  ELSE
   NEW.station_role := OLD.station_role;
   IF NEW.record_id IS DISTINCT FROM OLD.record_id OR NEW.host IS DISTINCT FROM OLD.host THEN
    RAISE EXCEPTION 'the id and host of record % do not change', OLD.record_id USING ERRCODE = '23514';
   END IF;
  END IF;
  RETURN NEW;
 END $$;
CREATE TRIGGER runs_stamp BEFORE INSERT OR UPDATE ON vlx730.runs
 FOR EACH ROW EXECUTE FUNCTION vlx730.stamp_run();
