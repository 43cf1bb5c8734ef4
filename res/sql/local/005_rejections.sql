-- The revision the plant's server refused, and its message: that revision is not sent again
-- until asked to (history --spool --retry); a later write of the row is.
ALTER TABLE runs ADD COLUMN rejected_revision INTEGER NOT NULL DEFAULT 0;
ALTER TABLE runs ADD COLUMN rejected_why TEXT;
