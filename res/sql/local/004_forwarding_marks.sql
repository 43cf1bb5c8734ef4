-- The spool's marks for forwarding to a plant's server. Every write of a row raises its
-- revision; forwarding marks the revision it sent. A row whose revision is ahead is unsent:
-- a "running" row forwarded once is sent again when its run ends. Rows from before have
-- never been forwarded: they count as unsent, so that a station given a server forwards its
-- whole history.
ALTER TABLE runs ADD COLUMN revision INTEGER NOT NULL DEFAULT 1;
ALTER TABLE runs ADD COLUMN forwarded_revision INTEGER NOT NULL DEFAULT 0;
CREATE INDEX IF NOT EXISTS runs_unforwarded ON runs(id) WHERE forwarded_revision < revision;
