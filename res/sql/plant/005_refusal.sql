-- 5 (refusal reason): why a refused run was refused. Older rows keep NULL there.
ALTER TABLE vlx730.runs ADD COLUMN refusal text;
