ALTER TABLE settings DROP COLUMN prevent_overselling;
