-- Version 2: a station's record names the release whose image it sent (the station
-- records it itself, for runs made while the server was down too). The server keeps it
-- only for a release the sender may read (a station: one of its group's) whose image the
-- run sent; otherwise the release the station follows is stamped as before. So a station
-- can count runs against no release but its own group's.
CREATE OR REPLACE FUNCTION vlx730.stamp_run_release() RETURNS trigger LANGUAGE plpgsql AS $$
 BEGIN
  IF NEW.release_id IS NOT NULL THEN
   BEGIN
    IF NOT EXISTS (SELECT 1 FROM vlx730.releases r
                    WHERE r.id = NEW.release_id AND r.image_sha256 = NEW.image_sha256) THEN
     NEW.release_id := NULL;
    END IF;
   EXCEPTION WHEN insufficient_privilege THEN
    NEW.release_id := NULL;
   END;
  END IF;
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
