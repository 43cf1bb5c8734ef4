-- The gang station's slot.
ALTER TABLE runs ADD COLUMN slot INTEGER;
