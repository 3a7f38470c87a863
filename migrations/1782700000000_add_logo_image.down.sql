ALTER TABLE settings DROP COLUMN logo_image;
