ALTER TABLE settings ADD COLUMN phone_1 VARCHAR(255);
ALTER TABLE settings ADD COLUMN phone_2 VARCHAR(255);

ALTER TABLE purchases ADD COLUMN deleted_at TIMESTAMP;
ALTER TABLE purchase_items ADD COLUMN deleted_at TIMESTAMP;
ALTER TABLE purchase_payments ADD COLUMN deleted_at TIMESTAMP;
ALTER TABLE expenses ADD COLUMN deleted_at TIMESTAMP;
ALTER TABLE products ADD COLUMN deleted_at TIMESTAMP;

-- NULLs are distinct in a unique index: live purchases may share a
-- reference; only deleted ones with equal stamps collide.
CREATE UNIQUE INDEX IF NOT EXISTS idx_invoice_reference_unique ON purchases (invoice_reference, deleted_at);
