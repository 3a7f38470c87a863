// A real server on a loopback port with the sales-return routes, the task
// queue and a worker pool holding the stock task (started only when a test
// asks for it). Orders are rows the test writes itself.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/round.h"
#include "internal/order_return/handlers.h"
#include "internal/taskqueue/queue.h"
#include "internal/taskqueue/worker_pool.h"
#include "internal/warehouse/handlers.h"
#include "tests/user/access_server.h"

namespace quelmar::testing {

// The order as a return reads it, straight from the tables.
class TableOrders final : public order_return::OrderReader {
 public:
  Result<std::optional<order_return::ReturnableOrder>> FindOrder(db::Conn& tx, int64_t id) const override {
    std::optional<order_return::ReturnableOrder> found;
    QUELMAR_RETURN_IF_ERROR(tx.Query(
        "SELECT sales_orders.id, sales_orders.customer_id, COALESCE(customer_balances.balance, 0) FROM sales_orders"
        " LEFT JOIN customer_balances ON customer_balances.customer_id = sales_orders.customer_id"
        " WHERE sales_orders.id = ?",
        {id}, [&](const db::Row& row) {
          found.emplace();
          found->ID = row.Int(0);
          found->CustomerID = row.Int(1);
          found->CustomerBalance = row.Double(2);
          return Status::OK();
        }));
    if (!found) return found;
    QUELMAR_RETURN_IF_ERROR(tx.Query(
        "SELECT i.id, i.product_id, products.name, i.qty, i.unit_price, i.item_discount"
        " FROM sales_order_items i LEFT JOIN products ON products.id = i.product_id WHERE i.order_id = ? ORDER BY 1",
        {id}, [&](const db::Row& row) {
          double qty = row.Double(3);
          double sold = qty == 0 ? 0 : Round2((row.Double(4) * qty - row.Double(5)) / qty);
          found->Lines.push_back({row.Int(0), row.Int(1), row.Text(2), qty, sold});
          return Status::OK();
        }));
    QUELMAR_RETURN_IF_ERROR(tx.Query("SELECT product_id, qty FROM sales_return_items WHERE order_id = ?", {id},
                                     [&](const db::Row& row) {
                                       found->Returned.push_back({row.Int(0), row.Double(1)});
                                       return Status::OK();
                                     }));
    return found;
  }
};

class ReturnServer {
 public:
  ReturnServer()
      : server_([this](httpkit::Router& router, AccessServer& s) {
          queue_ = std::make_unique<taskqueue::Queue>(s.db());
          pool_ = taskqueue::NewWorkerPool(*queue_, 5);
          app::Deps deps{s.logger(), s.db(), *queue_, s.tokens(), s.permissions()};
          customers_ = std::make_unique<customer::CustomerReaderService>(s.db());
          ledger_ = std::make_unique<customer::accounts::CustomerAccountsWriter>(s.db());
          returns_ = std::make_unique<order_return::Domain>(deps, orders_, *customers_, *ledger_);
          returns_->Mount(router);
          warehouse::tasks::StockReaders readers;
          readers.returns = &returns_->Reader();
          warehouses_ = std::make_unique<warehouse::Domain>(deps, readers);
          warehouses_->RegisterTasks(*pool_);
        }) {}
  ~ReturnServer() {
    if (started_) pool_->Stop(std::chrono::seconds(5));
  }

  void StartWorkers(std::chrono::milliseconds poll) {
    ASSERT_TRUE(pool_->Start(poll).ok());
    started_ = true;
  }

  AccessServer& s() { return server_; }
  const order_return::Domain& returns() const { return *returns_; }
  const HttpClient& client() const { return server_.client(); }
  httpkit::Headers Admin() const { return server_.AdminHeaders(); }
  std::vector<std::string> Query(const std::string& sql, const db::Params& params = {}) {
    return server_.Query(sql, params);
  }
  void Exec(const std::string& sql) { server_.ExecElsewhere(sql); }

 private:
  TableOrders orders_;
  std::unique_ptr<customer::CustomerReaderService> customers_;
  std::unique_ptr<customer::accounts::CustomerAccountsWriter> ledger_;
  std::unique_ptr<taskqueue::Queue> queue_;
  std::unique_ptr<order_return::Domain> returns_;
  std::unique_ptr<warehouse::Domain> warehouses_;
  std::unique_ptr<taskqueue::WorkerPool> pool_;
  AccessServer server_;
  bool started_ = false;
};

}  // namespace quelmar::testing
