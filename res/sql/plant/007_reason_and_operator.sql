-- 7 (reason and operator): why a run did not pass (a stable code) and its particulars; the
-- work order and the operator's name a station's operator set. Older rows keep NULL there.
ALTER TABLE vlx730.runs ADD COLUMN reason text, ADD COLUMN detail text, ADD COLUMN work_order text,
    ADD COLUMN operator_name text;
