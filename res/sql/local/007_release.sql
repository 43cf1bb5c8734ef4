-- The plant server's release whose image the run sent; NULL outside a following station and
-- for older rows.
ALTER TABLE runs ADD COLUMN release_id INTEGER;
