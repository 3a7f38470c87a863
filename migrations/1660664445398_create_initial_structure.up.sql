CREATE TABLE products (
  id INTEGER PRIMARY KEY,
  name varchar(255),
  base_price Decimal(19, 4),
  qty Float,
  sku_code varchar(255),
  barcode varchar(255),
  description TEXT,
  box_qty Float,
  si_unit varchar(255),
  created_at Date DEFAULT CURRENT_TIMESTAMP,
  updated_at Date DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (sku_code),
  UNIQUE (barcode)
);
CREATE INDEX products_name_index ON products (name);

CREATE TABLE options (
  id INTEGER PRIMARY KEY,
  name varchar(255) NOT NULL,
  created_at Date DEFAULT CURRENT_TIMESTAMP,
  updated_at Date DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (name)
);

CREATE TABLE option_values (
  id INTEGER PRIMARY KEY,
  option_id INTEGER REFERENCES options (id) ON DELETE NO ACTION ON UPDATE NO ACTION,
  option_value varchar(255) NOT NULL,
  created_at Date DEFAULT CURRENT_TIMESTAMP,
  updated_at Date DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (option_id, option_value)
);

CREATE TABLE product_options (
  id INTEGER PRIMARY KEY,
  product_id INTEGER REFERENCES products (id) ON DELETE NO ACTION ON UPDATE NO ACTION,
  option_id INTEGER REFERENCES options (id) ON DELETE NO ACTION ON UPDATE NO ACTION,
  option_value_id INTEGER REFERENCES option_values (id) ON DELETE NO ACTION ON UPDATE NO ACTION,
  addon_price DECIMAL(19, 4),
  qty Float,
  created_at Date DEFAULT CURRENT_TIMESTAMP,
  updated_at Date DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (product_id, option_id, option_value_id)
);

CREATE TABLE payment_methods (
  id INTEGER PRIMARY KEY,
  name varchar(255),
  active BOOLEAN DEFAULT TRUE,
  created_at Date DEFAULT CURRENT_TIMESTAMP,
  updated_at Date DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (name)
);
INSERT INTO payment_methods (id, name, active) VALUES (1, 'cash', TRUE);
INSERT INTO payment_methods (id, name, active) VALUES (2, 'card', TRUE);
INSERT INTO payment_methods (id, name, active) VALUES (3, 'cheque', TRUE);
INSERT INTO payment_methods (id, name, active) VALUES (4, 'bank transfer', TRUE);

-- References to tables created further down are declarations only.
CREATE TABLE sales_orders (
  id INTEGER PRIMARY KEY,
  order_total Decimal(19, 4),
  total_with_discount Decimal(19, 4),
  discount Decimal(19, 4),
  paid_by_customer Decimal(19, 4),
  status varchar(10) CHECK (status IN ('pending', 'done', 'returned', 'cancelled')),
  payment_status varchar(10) CHECK (payment_status IN ('paid', 'credit', 'refund')),
  customer_id INTEGER REFERENCES customers (id),
  date Date NOT NULL,
  vat_value float,
  created_at Date DEFAULT CURRENT_TIMESTAMP,
  updated_at Date DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX sales_orders_customer_id_index ON sales_orders (customer_id);

CREATE TABLE sales_order_items (
  id INTEGER PRIMARY KEY,
  order_id INTEGER REFERENCES sales_orders (id),
  product_id INTEGER REFERENCES products (id) ON DELETE NO ACTION ON UPDATE NO ACTION,
  qty Float,
  unit_price Decimal(19, 4),
  item_discount Decimal(19, 4),
  option_id INTEGER REFERENCES options (id) ON DELETE NO ACTION ON UPDATE NO ACTION,
  option_name varchar(255),
  option_value_id INTEGER REFERENCES option_values (id) ON DELETE NO ACTION ON UPDATE NO ACTION,
  option_value varchar(255),
  created_at Date DEFAULT CURRENT_TIMESTAMP,
  updated_at Date DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX sales_order_items_order_id_index ON sales_order_items (order_id);
CREATE INDEX sales_order_items_product_id_index ON sales_order_items (product_id);

CREATE TABLE sales_order_payments (
  id INTEGER PRIMARY KEY,
  order_id INTEGER REFERENCES sales_orders (id),
  amount Decimal(19, 4),
  payment_method_id INTEGER REFERENCES payment_methods (id),
  payment_method_name varchar(25),
  description TEXT,
  created_at Date DEFAULT CURRENT_TIMESTAMP,
  updated_at Date DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX sales_order_payments_order_id_index ON sales_order_payments (order_id);

CREATE TABLE customers (
  id INTEGER PRIMARY KEY,
  name varchar(255),
  email varchar(255),
  phone varchar(255),
  address TEXT,
  created_at Date DEFAULT CURRENT_TIMESTAMP,
  updated_at Date DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (email),
  UNIQUE (phone)
);
-- The walk-in customer takes the sales that name no customer. Its e-mail
-- address is in a reserved domain, so no real customer can hold it.
INSERT INTO customers (id, name, email, phone, address)
VALUES (1, 'Walk In Customer', 'walk-in-customer@quelmar.invalid', '999999', 'no-address');

CREATE TABLE customer_accounts (
  id INTEGER PRIMARY KEY,
  customer_id INTEGER REFERENCES customers (id),
  amount Decimal(19, 4),
  type varchar(25) CHECK (type IN ('credit', 'received')),
  date Date NOT NULL,
  order_id INTEGER DEFAULT NULL REFERENCES sales_orders (id),
  payment_method varchar(255) DEFAULT NULL,
  description TEXT,
  created_at Date DEFAULT CURRENT_TIMESTAMP,
  updated_at Date DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE suppliers (
  id INTEGER PRIMARY KEY,
  name varchar(255),
  code varchar(255),
  email varchar(255),
  phone varchar(255),
  address TEXT,
  created_at Date DEFAULT CURRENT_TIMESTAMP,
  updated_at Date DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (email),
  UNIQUE (phone),
  UNIQUE (code)
);
INSERT INTO suppliers (id, name, code, email, phone, address)
VALUES (1, 'Stock In Hand', 'S-I-H', 'stock-in-hand@quelmar.invalid', '00000', 'no-address');

CREATE TABLE purchases (
  id INTEGER PRIMARY KEY,
  supplier_id INTEGER DEFAULT NULL REFERENCES suppliers (id),
  user_id INTEGER DEFAULT NULL,
  type varchar(20) CHECK (type IN ('purchase', 'adjustment')),
  invoice_reference VARCHAR(255),
  invoice_amount Decimal(19, 4),
  shipping_cost Decimal(19, 4),
  status varchar(10),
  date Date NOT NULL,
  vat float,
  created_at Date DEFAULT CURRENT_TIMESTAMP,
  updated_at Date DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX purchases_supplier_id_index ON purchases (supplier_id);
CREATE INDEX purchases_user_id_index ON purchases (user_id);

CREATE TABLE purchase_items (
  id INTEGER PRIMARY KEY,
  purchase_id INTEGER NOT NULL REFERENCES purchases (id),
  product_id INTEGER NOT NULL REFERENCES products (id) ON DELETE NO ACTION ON UPDATE NO ACTION,
  qty Float NOT NULL,
  unit_cost_price Decimal(19, 4),
  option_id INTEGER REFERENCES options (id) ON DELETE NO ACTION ON UPDATE NO ACTION,
  option_name varchar(255),
  option_value_id INTEGER REFERENCES option_values (id) ON DELETE NO ACTION ON UPDATE NO ACTION,
  option_value varchar(255),
  created_at Date DEFAULT CURRENT_TIMESTAMP,
  updated_at Date DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX purchase_items_purchase_id_index ON purchase_items (purchase_id);
CREATE INDEX purchase_items_product_id_index ON purchase_items (product_id);

CREATE TABLE purchase_payments (
  id INTEGER PRIMARY KEY,
  purchase_id INTEGER REFERENCES purchases (id),
  amount Decimal(19, 4),
  payment_method_name varchar(25),
  description TEXT,
  created_at Date DEFAULT CURRENT_TIMESTAMP,
  updated_at Date DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX purchase_payments_purchase_id_index ON purchase_payments (purchase_id);

CREATE TABLE expenses (
  id INTEGER PRIMARY KEY,
  user_id INTEGER,
  amount Decimal(19, 4),
  type varchar(255),
  note TEXT,
  date Date NOT NULL,
  created_at Date DEFAULT CURRENT_TIMESTAMP,
  updated_at Date DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE settings (
  id INTEGER PRIMARY KEY,
  business_name varchar(255),
  address TEXT,
  tax_number varchar(255),
  logo varchar(255),
  currency varchar(255),
  price_include_tax BOOLEAN DEFAULT FALSE,
  shop_opening_balance Decimal(19, 4),
  created_at Date DEFAULT CURRENT_TIMESTAMP,
  updated_at Date DEFAULT CURRENT_TIMESTAMP
);
INSERT INTO settings (id, business_name, address, tax_number, currency, price_include_tax, shop_opening_balance)
VALUES (1, 'My Shop', 'Shop Address', '123456789', 'Rs', FALSE, 0.0);

CREATE TABLE sales_returns (
  id INTEGER PRIMARY KEY,
  order_id INTEGER DEFAULT NULL,
  return_date TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  customer_id INTEGER,
  total_qty FLOAT,
  items_amount DECIMAL(19, 4),
  deduction_amount DECIMAL(19, 4) DEFAULT 0,
  reason TEXT,
  total_amount DECIMAL(19, 4),
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE sales_return_items (
  id INTEGER PRIMARY KEY,
  order_id INTEGER NOT NULL,
  return_id INTEGER NOT NULL,
  order_item_id INTEGER NOT NULL,
  product_id INTEGER NOT NULL,
  qty FLOAT NOT NULL,
  unit_price DECIMAL(19, 4),
  option_id INTEGER,
  option_name VARCHAR(255),
  option_value_id INTEGER,
  option_value VARCHAR(255),
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE users (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  username TEXT NOT NULL UNIQUE,
  password TEXT NOT NULL,
  full_name TEXT DEFAULT NULL
);

-- What each customer owes: credits minus receipts. The two sides are joined
-- with UNION ALL so that equal partial sums are both counted.
CREATE VIEW IF NOT EXISTS customer_balances AS
SELECT customer_id, SUM(amount) AS balance
FROM (
  SELECT customer_id, SUM(amount) AS amount
  FROM customer_accounts
  WHERE type = 'credit'
  GROUP BY customer_id
  UNION ALL
  SELECT customer_id, SUM(amount) * -1 AS amount
  FROM customer_accounts
  WHERE type = 'received'
  GROUP BY customer_id
)
GROUP BY customer_id;

-- The administrator's password is a deployment setting: the migration runner
-- puts the bcrypt hash of the configured password in place of the marker.
INSERT INTO users (id, username, password, full_name)
VALUES (1, 'admin', '{{QUELMAR_ADMIN_PASSWORD_HASH}}', 'Admin User');
