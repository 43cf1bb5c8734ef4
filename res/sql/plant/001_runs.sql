-- 1: one row per record, keyed by its id, with the station's host and the role that sent it.
CREATE TABLE vlx730.runs (
 record_id uuid PRIMARY KEY,
 started_utc timestamptz NOT NULL,
 duration_ms bigint NOT NULL,
 serial text NOT NULL,
 port integer NOT NULL,
 control_version text NOT NULL,
 image_size bigint NOT NULL,
 image_sha256 text NOT NULL,
 status integer,
 advisory boolean,
 host text NOT NULL,
 outcome text NOT NULL,
 check_result text,
 attempt integer NOT NULL,
 slot integer,
 station_role name NOT NULL DEFAULT current_user,
 received_utc timestamptz NOT NULL DEFAULT now());
CREATE INDEX runs_started ON vlx730.runs (started_utc);
CREATE INDEX runs_serial ON vlx730.runs (serial, started_utc);
CREATE INDEX runs_host ON vlx730.runs (host, started_utc);
