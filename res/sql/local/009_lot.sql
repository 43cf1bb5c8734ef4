-- The production lot the station's operator set; NULL outside a station and in older rows.
ALTER TABLE runs ADD COLUMN lot TEXT;
