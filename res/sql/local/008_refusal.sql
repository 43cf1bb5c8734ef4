-- Why a refused run was refused ("unit-busy", "key-untrusted", "downgrade", ...); NULL for
-- every other outcome and for refusals recorded before.
ALTER TABLE runs ADD COLUMN refusal TEXT;
