-- Why a run did not pass (a stable code) and its particulars; the work order and the
-- operator's name a station's operator set. NULL in older rows.
ALTER TABLE runs ADD COLUMN reason TEXT;
ALTER TABLE runs ADD COLUMN detail TEXT;
ALTER TABLE runs ADD COLUMN work_order TEXT;
ALTER TABLE runs ADD COLUMN operator_name TEXT;
