-- The supplier ledger is rebuilt from the documents it follows: the earlier
-- table gives way to a signed ledger in which a positive amount raises what
-- is owed to the supplier and a negative one lowers it.
DROP TABLE IF EXISTS supplier_accounts;
CREATE TABLE supplier_accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  supplier_id INTEGER NOT NULL,
  transaction_type VARCHAR(25) NOT NULL CHECK (transaction_type IN ('purchase', 'payment', 'opening_balance', 'return', 'adjustment_increase', 'adjustment_decrease')),
  reference_type VARCHAR(50),
  reference_id INTEGER,
  amount DECIMAL(19, 4) NOT NULL,
  payment_method VARCHAR(50),
  description TEXT,
  date DATE NOT NULL DEFAULT CURRENT_DATE,
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  deleted_at TIMESTAMP DEFAULT NULL
);
CREATE INDEX idx_supplier_accounts_supplier ON supplier_accounts (supplier_id);
CREATE INDEX idx_supplier_accounts_reference ON supplier_accounts (reference_type, reference_id);

-- Each live purchase is owed to its supplier.
INSERT INTO supplier_accounts
  (supplier_id, transaction_type, reference_type, reference_id, amount, description, date, created_at, updated_at)
SELECT
  supplier_id,
  'purchase',
  'purchase',
  id,
  invoice_amount,
  'Backfilled purchase ' || COALESCE(invoice_reference, ''),
  date,
  created_at,
  updated_at
FROM purchases
WHERE deleted_at IS NULL
ORDER BY id;

-- Each live payment of a live purchase lowers it, dated with the purchase.
INSERT INTO supplier_accounts
  (supplier_id, transaction_type, reference_type, reference_id, amount, payment_method, description, date, created_at, updated_at)
SELECT
  p.supplier_id,
  'payment',
  'purchase',
  pp.purchase_id,
  -pp.amount,
  pp.payment_method_name,
  'Backfilled payment',
  p.date,
  pp.created_at,
  pp.updated_at
FROM purchase_payments pp
JOIN purchases p ON p.id = pp.purchase_id
WHERE pp.deleted_at IS NULL AND p.deleted_at IS NULL
ORDER BY pp.id;
