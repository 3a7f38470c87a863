// The `products` table as the migrations leave it, for tests and benchmarks
// that need the table without running every migration. When the migrations
// are in place, tests may run them instead; keep this text equal to their
// final form until then.
#pragma once

namespace quelmar::testing {

inline constexpr const char* kProductsTableDdl = R"sql(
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
ALTER TABLE products ADD COLUMN deleted_at TIMESTAMP;
ALTER TABLE products ADD COLUMN allow_fractional_sale BOOLEAN DEFAULT false;
ALTER TABLE products ADD COLUMN box_unit varchar(255);
)sql";

}  // namespace quelmar::testing
