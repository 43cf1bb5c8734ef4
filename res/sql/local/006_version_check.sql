-- The package's signer and the version check before the run (the unit's version, a downgrade
-- and who allowed it). Older rows were written without a version check: these fields stay
-- NULL, as for a run that made none.
ALTER TABLE runs ADD COLUMN signer_key_id TEXT;
ALTER TABLE runs ADD COLUMN version_check TEXT;
ALTER TABLE runs ADD COLUMN from_version TEXT;
ALTER TABLE runs ADD COLUMN downgrade_allowed_by TEXT;
