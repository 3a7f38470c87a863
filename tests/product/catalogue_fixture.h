// A fresh database with the real schema and small helpers that put
// products, options, stock rows and purchase lines into it with plain SQL.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/database/database.h"
#include "tests/schema/migrations_fixture.h"
#include "tests/support/temp_dir.h"

namespace quelmar::testing {

// Gives a test a migrated database in its own temporary directory and fills it row by row. The Add
// helpers go through Insert, most of them handing back the new row's id, which later calls take: a
// product and a warehouse come before their stock, an option before its values. Query and Count
// read back over the same Database object, while ExecElsewhere changes the file from outside it.
// Failed checks mostly do not stop the test; they mark it as failed and return a stand-out value
// such as 0 or -1.
class CatalogueDb {
 public:
  // A constructor cannot use ASSERT, so the checks are EXPECTs. Migration comes first, so that the
  // opened database finds its tables.
  CatalogueDb() {
    Status migrated = MigrateUp(dir_.File("quelmar.db"));
    EXPECT_TRUE(migrated.ok()) << migrated.message();
    auto db = db::Database::Open(dir_.File("quelmar.db"));
    EXPECT_TRUE(db.ok()) << db.status().message();
    db_ = std::move(*db);
  }

  // The reference is good only as long as this object lives, since db_ owns the database.
  db::Database& db() { return *db_; }
  const std::string& path() const { return db_->path(); }

  // Each field has a default, so a test sets only what it is about. An empty sku or barcode means
  // no code at all and is stored as NULL.
  struct NewProduct {
    std::string name{};
    std::string sku{};
    std::string barcode{};
    double price = 0;
    std::string si_unit = "pcs";
    std::string box_unit = "box";
    double box_qty = 0;
    bool deleted = false;
  };

  // The product's own qty column is 7 for each product, whatever AddStock adds, so the two
  // quantities can be told apart. A deleted product keeps its row and only gets a deletion time.
  int64_t AddProduct(const NewProduct& p) {
    return Insert(
        "INSERT INTO products (name, sku_code, barcode, base_price, si_unit, box_unit, box_qty, qty, deleted_at)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, 7, ?)",
        {p.name, Code(p.sku), Code(p.barcode), p.price, p.si_unit, p.box_unit, p.box_qty,
         p.deleted ? db::Value("2025-01-01 00:00:00") : db::Value()});
  }

  int64_t AddWarehouse(const std::string& name) {
    return Insert("INSERT INTO warehouses (name, location) VALUES (?, 'here')", {name});
  }
  void AddStock(int64_t warehouse, int64_t product, double qty) {
    Insert("INSERT INTO warehouse_inventories (warehouse_id, product_id, quantity) VALUES (?, ?, ?)",
           {warehouse, product, qty});
  }
  // The time is the caller's choice, so purchases can be put in any order of age, whatever the
  // order of the calls. Quantity and purchase id are fixed at 1, and no purchase row is made here.
  void AddPurchaseLine(int64_t product, double unit_cost, const std::string& created_at) {
    Insert("INSERT INTO purchase_items (purchase_id, product_id, qty, unit_cost_price, created_at)"
           " VALUES (1, ?, 1, ?, ?)",
           {product, unit_cost, created_at});
  }

  int64_t AddOption(const std::string& name) { return Insert("INSERT INTO options (name) VALUES (?)", {name}); }
  int64_t AddOptionValue(int64_t option, const std::string& value) {
    return Insert("INSERT INTO option_values (option_id, option_value) VALUES (?, ?)", {option, value});
  }
  void AddProductOption(int64_t product, int64_t option, int64_t value, double addon) {
    Insert("INSERT INTO product_options (product_id, option_id, option_value_id, addon_price, qty)"
           " VALUES (?, ?, ?, ?, 0)",
           {product, option, value, addon});
  }

  std::vector<std::string> Query(const std::string& sql, const db::Params& params = {}) {
    auto conn = db_->Acquire();
    EXPECT_TRUE(conn.ok());
    return Rows(**conn, sql, params);
  }
  // The table name is joined into the SQL because a name cannot be a bound parameter. Soft-deleted
  // rows are counted too. A failed query gives -1, which no real count equals.
  int64_t Count(const std::string& table) {
    auto conn = db_->Acquire();
    EXPECT_TRUE(conn.ok());
    auto n = (*conn)->QueryInt("SELECT COUNT(*) FROM " + table);
    EXPECT_TRUE(n.ok());
    return n.ok() ? *n : -1;
  }

  // Runs statements on a connection of its own, as another program would.
  void ExecElsewhere(const std::string& sql) {
    auto raw = db::OpenPlain(db_->path());
    ASSERT_TRUE(raw.ok());
    ASSERT_EQ(sqlite3_exec(*raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(*raw);
    // Closed before returning, so this extra connection holds no lock when the test goes back to
    // db_.
    sqlite3_close_v2(*raw);
  }

  // Returns the new row's id, or 0 on failure; ids given out by SQLite in a fresh table start at
  // 1.
  int64_t Insert(const std::string& sql, const db::Params& params) {
    auto conn = db_->Acquire();
    EXPECT_TRUE(conn.ok());
    auto id = (*conn)->Insert(sql, params);
    EXPECT_TRUE(id.ok()) << id.status().message();
    return id.ok() ? *id : 0;
  }

 private:
  // Products without a code get NULL because a UNIQUE column takes many NULLs but only one empty
  // text.
  static db::Value Code(const std::string& code) { return code.empty() ? db::Value() : db::Value(code); }

  // Members are destroyed in reverse order, so db_ closes before the directory holding its file is
  // removed.
  TempDir dir_;
  std::unique_ptr<db::Database> db_;
};

}  // namespace quelmar::testing
