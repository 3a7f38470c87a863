CREATE TABLE IF NOT EXISTS warehouses (
  id INTEGER PRIMARY KEY,
  name VARCHAR(100) NOT NULL,
  location VARCHAR(255) NOT NULL,
  priority INTEGER DEFAULT 0,
  is_active BOOLEAN DEFAULT true,
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  deleted_at TIMESTAMP DEFAULT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_warehouse_name_unique ON warehouses (name, deleted_at);
CREATE INDEX IF NOT EXISTS idx_warehouses_priority ON warehouses (priority);
CREATE INDEX IF NOT EXISTS idx_warehouses_is_active ON warehouses (is_active);

-- Stock of one product in one warehouse.
CREATE TABLE IF NOT EXISTS warehouse_inventories (
  id INTEGER PRIMARY KEY,
  warehouse_id INTEGER NOT NULL,
  product_id INTEGER NOT NULL,
  quantity DECIMAL(10, 2) NOT NULL DEFAULT 0,
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  deleted_at TIMESTAMP DEFAULT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_warehouse_inventory_unique ON warehouse_inventories (warehouse_id, product_id, deleted_at);
CREATE INDEX IF NOT EXISTS idx_warehouse_inventory_warehouse ON warehouse_inventories (warehouse_id);
CREATE INDEX IF NOT EXISTS idx_warehouse_inventory_product ON warehouse_inventories (product_id);

-- The movement journal.
CREATE TABLE IF NOT EXISTS warehouse_stock_movements (
  id INTEGER PRIMARY KEY,
  warehouse_id INTEGER NOT NULL,
  product_id INTEGER NOT NULL,
  quantity DECIMAL(10, 2) NOT NULL,
  movement_type VARCHAR(50) NOT NULL,
  reference_id INTEGER,
  notes TEXT,
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  deleted_at TIMESTAMP DEFAULT NULL,
  CHECK (movement_type IN ('purchase', 'sale', 'return', 'adjustment', 'transfer'))
);
CREATE INDEX IF NOT EXISTS idx_warehouse_stock_movements_warehouse ON warehouse_stock_movements (warehouse_id);
CREATE INDEX IF NOT EXISTS idx_warehouse_stock_movements_product ON warehouse_stock_movements (product_id);
CREATE INDEX IF NOT EXISTS idx_warehouse_stock_movements_type ON warehouse_stock_movements (movement_type);
-- A document moves a product in a warehouse once per movement type.
CREATE UNIQUE INDEX IF NOT EXISTS idx_stock_movement_unique
  ON warehouse_stock_movements (warehouse_id, product_id, movement_type, reference_id)
  WHERE deleted_at IS NULL;

-- The background task queue.
CREATE TABLE IF NOT EXISTS tasks (
  id INTEGER PRIMARY KEY,
  task_type VARCHAR(50) NOT NULL,
  reference_id INTEGER NOT NULL,
  reference_type VARCHAR(50) NOT NULL,
  status VARCHAR(20) DEFAULT 'pending',
  priority INTEGER DEFAULT 0,
  payload TEXT,
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  processed_at TIMESTAMP,
  error_message TEXT,
  retry_count INTEGER DEFAULT 0,
  max_retries INTEGER DEFAULT 3,
  locked_until TIMESTAMP,
  deleted_at TIMESTAMP DEFAULT NULL
);
CREATE INDEX IF NOT EXISTS idx_task_queue_status ON tasks (status, priority);
CREATE INDEX IF NOT EXISTS idx_task_queue_reference ON tasks (reference_id);
CREATE INDEX IF NOT EXISTS idx_task_queue_locked ON tasks (locked_until, status);
-- One open task per kind and reference; finished ones may pile up.
CREATE UNIQUE INDEX IF NOT EXISTS idx_task_unique
  ON tasks (task_type, reference_type, reference_id, status)
  WHERE status IN ('pending', 'processing') AND deleted_at IS NULL;

ALTER TABLE products ADD COLUMN allow_fractional_sale BOOLEAN DEFAULT false;
ALTER TABLE products ADD COLUMN box_unit varchar(255);

ALTER TABLE purchase_items ADD COLUMN warehouse_id INTEGER;

ALTER TABLE sales_orders ADD COLUMN user_id INTEGER;
ALTER TABLE sales_orders ADD COLUMN salesperson_id INTEGER;

ALTER TABLE sales_order_payments ADD COLUMN user_id INTEGER;
ALTER TABLE sales_order_payments ADD COLUMN salesperson_id INTEGER;

ALTER TABLE purchase_payments ADD COLUMN user_id INTEGER;

ALTER TABLE sales_returns ADD COLUMN user_id INTEGER;

ALTER TABLE settings ADD COLUMN timezone VARCHAR(50) DEFAULT 'Asia/Karachi';
ALTER TABLE settings ADD COLUMN vat_percentage DECIMAL(5, 2) DEFAULT 0.00;
ALTER TABLE settings ADD COLUMN bill_note TEXT;

-- Cost snapshots taken when an item is sold or returned.
ALTER TABLE sales_order_items ADD COLUMN cost_price_at_sale DECIMAL(19, 4) DEFAULT NULL;
CREATE INDEX IF NOT EXISTS sales_order_items_cost_price_idx ON sales_order_items (cost_price_at_sale);

ALTER TABLE sales_return_items ADD COLUMN cost_price_at_return DECIMAL(19, 4) DEFAULT NULL;
CREATE INDEX IF NOT EXISTS sales_return_items_cost_price_idx ON sales_return_items (cost_price_at_return);

ALTER TABLE payment_methods ADD COLUMN priority INTEGER DEFAULT 0;
ALTER TABLE payment_methods ADD COLUMN is_cash BOOLEAN DEFAULT FALSE;
CREATE INDEX IF NOT EXISTS payment_methods_priority_index ON payment_methods (priority);
UPDATE payment_methods SET priority = 0 WHERE priority IS NULL;
UPDATE payment_methods SET is_cash = FALSE WHERE is_cash IS NULL;
