DROP TABLE IF EXISTS supplier_accounts;
CREATE TABLE supplier_accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  supplier_id INTEGER NOT NULL,
  type VARCHAR(25) NOT NULL,
  reference_type VARCHAR(50),
  reference_id INTEGER,
  amount DECIMAL(19, 4) NOT NULL,
  description TEXT,
  date DATE NOT NULL DEFAULT CURRENT_DATE,
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  deleted_at TIMESTAMP DEFAULT NULL
);
CREATE INDEX idx_supplier_accounts_supplier ON supplier_accounts (supplier_id);
CREATE INDEX idx_supplier_accounts_reference ON supplier_accounts (reference_type, reference_id);
