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

CREATE TABLE inventory_adjustments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  warehouse_id INTEGER NOT NULL,
  user_id INTEGER NOT NULL,
  adjustment_date TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  reason TEXT,
  type VARCHAR(20) NOT NULL,
  reference_note TEXT,
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  deleted_at TIMESTAMP DEFAULT NULL
);
CREATE INDEX idx_inventory_adjustments_warehouse ON inventory_adjustments (warehouse_id);
CREATE INDEX idx_inventory_adjustments_user ON inventory_adjustments (user_id);

CREATE TABLE inventory_adjustment_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  adjustment_id INTEGER NOT NULL,
  product_id INTEGER NOT NULL,
  previous_qty DECIMAL(10, 2),
  qty DECIMAL(10, 2),
  new_qty DECIMAL(10, 2) NOT NULL,
  reason_detail TEXT,
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  deleted_at TIMESTAMP DEFAULT NULL
);
CREATE INDEX idx_inventory_adjustment_items_product ON inventory_adjustment_items (product_id);

-- One row per product (deleted ones too): the cost of its latest purchase
-- line, its stock over every warehouse and what that stock is worth. Of
-- several lines sharing the latest stamp, the one written last (highest id)
-- gives the cost.
CREATE VIEW product_valuation_view AS
WITH latest_purchase AS (
  SELECT product_id, unit_cost_price
  FROM (
    SELECT
      product_id,
      unit_cost_price,
      ROW_NUMBER() OVER (PARTITION BY product_id ORDER BY created_at DESC, id DESC) AS rn
    FROM purchase_items
    WHERE created_at IS NOT NULL
  )
  WHERE rn = 1
),
stock AS (
  SELECT product_id, SUM(quantity) AS total_qty
  FROM warehouse_inventories
  GROUP BY product_id
)
SELECT
  p.id,
  p.name,
  COALESCE(lp.unit_cost_price, 0) AS cost_price,
  COALESCE(p.base_price, 0) AS retail_price,
  COALESCE(s.total_qty, 0) AS total_qty,
  ROUND(COALESCE(lp.unit_cost_price, 0) * COALESCE(s.total_qty, 0), 2) AS total_cost_value,
  ROUND(COALESCE(p.base_price, 0) * COALESCE(s.total_qty, 0), 2) AS total_retail_value,
  ROUND(COALESCE(p.base_price, 0) * COALESCE(s.total_qty, 0)
        - COALESCE(lp.unit_cost_price, 0) * COALESCE(s.total_qty, 0), 2) AS potential_profit,
  CASE
    WHEN COALESCE(p.base_price, 0) > 0
    THEN ROUND(CAST(p.base_price - COALESCE(lp.unit_cost_price, 0) AS REAL) / p.base_price * 100, 2)
    ELSE 0
  END AS profit_margin_percentage,
  CASE
    WHEN COALESCE(lp.unit_cost_price, 0) > 0
    THEN ROUND(CAST(p.base_price - lp.unit_cost_price AS REAL) / lp.unit_cost_price * 100, 2)
    ELSE 0
  END AS markup_percentage
FROM products p
LEFT JOIN latest_purchase lp ON lp.product_id = p.id
LEFT JOIN stock s ON s.product_id = p.id;
