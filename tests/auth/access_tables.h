// The access tables as the migrations leave them, for tests that need them
// before (or without) running the migrations. Swap CreateAccessTables for
// the migration runner once it is at hand.
#pragma once

#include "internal/database/database.h"

namespace quelmar::testing {

inline Status CreateAccessTables(db::Database& db) {
  auto conn = db.Acquire();
  if (!conn.ok()) return conn.status();
  return (*conn)->ExecScript(R"sql(
CREATE TABLE IF NOT EXISTS casbin_rule (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  ptype TEXT NOT NULL,
  v0 TEXT NOT NULL,
  v1 TEXT NOT NULL,
  v2 TEXT NOT NULL,
  v3 TEXT NOT NULL,
  v4 TEXT NOT NULL,
  v5 TEXT NOT NULL,
  UNIQUE (ptype, v0, v1, v2, v3, v4, v5)
);
CREATE TABLE IF NOT EXISTS permissions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  resource VARCHAR(255) NOT NULL,
  permission_type VARCHAR(50) NOT NULL,
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (resource, permission_type)
);
INSERT OR IGNORE INTO permissions (resource, permission_type) VALUES
  ('product', 'read'), ('product', 'create'), ('product', 'update'), ('product', 'delete'),
  ('order', 'read'), ('order', 'create'), ('order', 'update'), ('order', 'delete'),
  ('returns', 'read'), ('returns', 'create'), ('returns', 'update'), ('returns', 'delete'),
  ('customer_accounts', 'read'), ('customer_accounts', 'create'), ('customer_accounts', 'update'),
  ('customer_accounts', 'delete'),
  ('customer', 'read'), ('customer', 'create'), ('customer', 'update'), ('customer', 'delete'),
  ('supplier', 'read'), ('supplier', 'create'), ('supplier', 'update'), ('supplier', 'delete'),
  ('purchase', 'read'), ('purchase', 'create'), ('purchase', 'update'), ('purchase', 'delete'),
  ('expense', 'read'), ('expense', 'create'), ('expense', 'update'), ('expense', 'delete'),
  ('summary', 'read'),
  ('settings', 'read'),
  ('user', 'read'), ('user', 'create'), ('user', 'update'), ('user', 'delete');
)sql");
}

}  // namespace quelmar::testing
