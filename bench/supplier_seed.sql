-- Suppliers and their ledger for the load runs, loaded after the catalogue
-- seed: 200 suppliers (2 to 201), the 5,000 purchases its purchase lines
-- belong to (25 per supplier: supplier 2 has purchases 1 to 25, and so on;
-- invoices of 1,000,000 so that payments fit), and 200,000 ledger rows: a
-- row per purchase, 165,000 payments against them and 30,000 manual
-- entries, 2% of the payments soft-deleted.
PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;
BEGIN;
WITH RECURSIVE seq(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM seq WHERE i < 201)
INSERT INTO suppliers (id, name, code, email, phone, address, created_at, updated_at)
SELECT i, 'Supplier ' || i, 'SUP-' || i, 's' || i || '@example.pk', '0300' || i, 'Street ' || (i % 40),
  '2024-01-01 10:00:00+00:00', '2024-01-01 10:00:00+00:00' FROM seq;
WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 5000)
INSERT INTO purchases (id, supplier_id, user_id, type, invoice_reference, invoice_amount, shipping_cost, status, date,
  vat, created_at, updated_at)
SELECT i, 2 + (i - 1) / 25, 1, 'purchase', 'INV-' || i, 1000000, 0, 'received',
  strftime('%Y-%m-%d %H:%M:%S+00:00', '2023-01-01', '+' || (i % 730) || ' days', '+' || (i % 86400) || ' seconds'),
  0, '2023-01-01 10:00:00+00:00', '2023-01-01 10:00:00+00:00' FROM seq;
INSERT INTO supplier_accounts (supplier_id, transaction_type, reference_type, reference_id, amount, payment_method,
  description, date, created_at, updated_at)
SELECT supplier_id, 'purchase', 'purchase', id, invoice_amount, '', '', date, created_at, updated_at FROM purchases;
WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 165000)
INSERT INTO supplier_accounts (supplier_id, transaction_type, reference_type, reference_id, amount, payment_method,
  description, date, created_at, updated_at, deleted_at)
SELECT 2 + (i % 5000) / 25, 'payment', 'purchase', 1 + i % 5000, -(1 + i % 50), 'cash', 'instalment ' || i,
  strftime('%Y-%m-%d %H:%M:%S+00:00', '2023-01-01', '+' || (i % 730) || ' days', '+' || (i % 86400) || ' seconds'),
  '2023-01-01 10:00:00+00:00', '2023-01-01 10:00:00+00:00', CASE WHEN i % 50 = 0 THEN '2024-01-01 00:00:00+00:00' END
FROM seq;
WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 30000)
INSERT INTO supplier_accounts (supplier_id, transaction_type, reference_type, amount, payment_method, description,
  date, created_at, updated_at)
SELECT 2 + i % 200,
  CASE i % 4 WHEN 0 THEN 'opening_balance' WHEN 1 THEN 'return' WHEN 2 THEN 'adjustment_increase'
    ELSE 'adjustment_decrease' END,
  '', CASE WHEN i % 4 IN (0, 2) THEN 1 ELSE -1 END * (10 + i % 900), '', 'manual ' || i,
  strftime('%Y-%m-%d %H:%M:%S+00:00', '2023-01-01', '+' || (i % 730) || ' days'),
  '2023-01-01 10:00:00+00:00', '2023-01-01 10:00:00+00:00' FROM seq;
COMMIT;
