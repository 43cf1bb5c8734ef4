-- 6 (lot): the production lot the station's operator set. Older rows keep NULL there.
ALTER TABLE vlx730.runs ADD COLUMN lot text;
