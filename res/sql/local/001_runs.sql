-- One row per finished run.
CREATE TABLE IF NOT EXISTS runs (
 id INTEGER PRIMARY KEY,
 started_utc TEXT NOT NULL,
 duration_ms INTEGER NOT NULL,
 serial TEXT NOT NULL,
 port INTEGER NOT NULL,
 control_version TEXT NOT NULL,
 image_size INTEGER NOT NULL,
 image_sha256 TEXT NOT NULL,
 status INTEGER,
 advisory INTEGER,
 host TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS runs_serial ON runs(serial, started_utc);
