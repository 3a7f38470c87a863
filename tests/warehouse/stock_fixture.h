// A fresh database with the real schema and small document readers of the
// test's own, for the stock task's tests and the benchmark.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/database/database.h"
#include "internal/warehouse/tasks/readers.h"
#include "internal/warehouse/tasks/stock_movement.h"
#include "tests/schema/migrations_fixture.h"
#include "tests/support/temp_dir.h"

namespace quelmar::testing {

namespace wt = warehouse::tasks;

// Documents kept in maps by id; a missing id answers an empty list.
struct FakeReaders : wt::OrderService, wt::SalesReturnService, wt::PurchaseStockMovementService, wt::AdjustmentService {
  std::map<int64_t, wt::SaleOrder> orders;
  std::map<int64_t, wt::SaleReturn> returns;
  std::map<int64_t, wt::PurchaseOrder> purchases;
  std::map<int64_t, wt::Adjustment> adjustments;

  template <typename Doc>
  static std::vector<Doc> One(const std::map<int64_t, Doc>& docs, int64_t id) {
    // The map key alone decides the match; an id stored inside the document is not compared with
    // it. Using find leaves the const map untouched when the id is missing.
    auto it = docs.find(id);
    if (it == docs.end()) return {};
    // The list holds a copy, so later edits to the map do not alter a response already returned.
    return {it->second};
  }
  // Only p.ID is consulted, and an unknown id gives a successful result with an empty list rather
  // than an error. The other three finders behave the same way.
  Result<wt::SalesOrderResponse> FindSalesOrders(const wt::FindSalesOrderParams& p) const override {
    return wt::SalesOrderResponse{One(orders, p.ID)};
  }
  Result<wt::SalesReturnResponse> FindSalesReturns(const wt::FindSalesReturnParams& p) const override {
    return wt::SalesReturnResponse{One(returns, p.ID)};
  }
  Result<wt::PurchaseOrderResponse> FindPurchaseOrders(const wt::FindPurchaseParams& p) const override {
    return wt::PurchaseOrderResponse{One(purchases, p.ID)};
  }
  Result<wt::InventoryAdjustmentResponse> FindAdjustments(const wt::FindAdjustmentParams& p) const override {
    return wt::InventoryAdjustmentResponse{One(adjustments, p.ID)};
  }
  // The same object fills all four roles, with this converted to the matching base each time. It
  // must outlive the returned readers, which point back to it.
  wt::StockReaders All() const { return {this, this, this, this}; }
};

class StockDatabase {
 public:
  StockDatabase() {
    // Migration and Open use the same path, so the schema is in place before the first connection
    // is used.
    Status migrated = MigrateUp(dir_.File("quelmar.db"));
    EXPECT_TRUE(migrated.ok()) << migrated.message();
    auto db = db::Database::Open(dir_.File("quelmar.db"));
    EXPECT_TRUE(db.ok()) << db.status().message();
    db_ = std::move(*db);
  }

  db::Database& db() { return *db_; }

  // ASSERT_ macros return from the enclosing void function, so a failure ends this helper but not
  // the test that called it.
  void Exec(const std::string& sql, const db::Params& params = {}) {
    // The connection is acquired per call, so do not rely on an open transaction carrying over to
    // the next Exec or Query.
    auto conn = db_->Acquire();
    ASSERT_TRUE(conn.ok());
    auto done = (*conn)->Exec(sql, params);
    ASSERT_TRUE(done.ok()) << done.status().message();
  }
  std::vector<std::string> Query(const std::string& sql, const db::Params& params = {}) {
    auto conn = db_->Acquire();
    // Fatal assertions need a void function, and this one returns rows, hence EXPECT_TRUE.
    EXPECT_TRUE(conn.ok());
    return Rows(**conn, sql, params);
  }

  void AddWarehouse(int64_t id, int64_t priority) {
    // The name comes from the id: AddWarehouse(2, 10) stores "W2" with priority 10.
    Exec("INSERT INTO warehouses (id, name, location, priority) VALUES (?, ?, 'here', ?)",
         {id, "W" + std::to_string(id), priority});
  }
  void SetStock(int64_t warehouse, int64_t product, double qty) {
    // A plain INSERT, so a second call for the same warehouse and product does not update the
    // earlier quantity.
    Exec("INSERT INTO warehouse_inventories (warehouse_id, product_id, quantity) VALUES (?, ?, ?)",
         {warehouse, product, qty});
  }
  // "warehouse|quantity" of every live stock row of the product, by warehouse.
  std::vector<std::string> Stock(int64_t product) {
    // The explicit order lets tests compare whole lists: rows added for warehouse 2 and then 1
    // still come back with 1 first.
    return Query(
        "SELECT warehouse_id, quantity FROM warehouse_inventories WHERE product_id = ? AND deleted_at IS NULL "
        "ORDER BY warehouse_id",
        {product});
  }
  // "warehouse|product|quantity|type|reference|notes" of every journal row, by id.
  std::vector<std::string> Journal() {
    // Nothing is filtered, so a test that moves two products sees both in one list.
    return Query(
        "SELECT warehouse_id, product_id, quantity, movement_type, reference_id, notes FROM warehouse_stock_movements "
        "ORDER BY id");
  }

 private:
  // Members are destroyed in reverse order, so the database goes before the directory holding its
  // file. Keep dir_ declared first.
  TempDir dir_;
  std::unique_ptr<db::Database> db_;
};

}  // namespace quelmar::testing
