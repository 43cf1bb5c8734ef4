-- 3: the package's signer and the version check before the run. Older rows keep NULL
-- there, as a run that made no check.
ALTER TABLE vlx730.runs ADD COLUMN signer_key_id text, ADD COLUMN version_check text,
 ADD COLUMN from_version text, ADD COLUMN downgrade_allowed_by text;
