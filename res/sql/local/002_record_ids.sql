-- Record ids, rows inserted as "running", the outcome, the settings check and the attempt.
-- The table is built anew (rather than altered) for the UNIQUE constraint of the record id.
-- Rows keep their order (`id`); each gets a fresh record id (vlx_new_record_id, which the
-- program provides), and the outcome a version-1 row implies: no status means no run started.
ALTER TABLE runs RENAME TO runs_v1;
DROP INDEX IF EXISTS runs_serial;
CREATE TABLE runs (
 id INTEGER PRIMARY KEY,
 record_id TEXT NOT NULL UNIQUE,
 started_utc TEXT NOT NULL,
 duration_ms INTEGER NOT NULL,
 serial TEXT NOT NULL,
 port INTEGER NOT NULL,
 control_version TEXT NOT NULL,
 image_size INTEGER NOT NULL,
 image_sha256 TEXT NOT NULL,
 status INTEGER,
 advisory INTEGER,
 host TEXT NOT NULL,
 outcome TEXT NOT NULL,
 check_result TEXT,
 attempt INTEGER NOT NULL DEFAULT 1);
CREATE INDEX IF NOT EXISTS runs_serial ON runs(serial, started_utc);
INSERT INTO runs (id, record_id, started_utc, duration_ms, serial, port, control_version, image_size,
 image_sha256, status, advisory, host, outcome, check_result, attempt)
 SELECT id, vlx_new_record_id(), started_utc, duration_ms, serial, port, control_version,
 image_size, image_sha256, status, advisory, host,
 CASE WHEN status IS NULL THEN 'refused' WHEN status = 0 THEN 'confirmed' ELSE 'not-confirmed' END,
 NULL, 1 FROM runs_v1 ORDER BY id;
DROP TABLE runs_v1;
