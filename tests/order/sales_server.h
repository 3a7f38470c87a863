// A real server on a loopback port with the sales-order and warehouse
// routes, the task queue and a worker pool holding the three follow-up
// tasks of a sale (started only when a test asks for it). Orders are dated
// by a fixed clock: 2025-03-14 10:00:00.5 UTC.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "internal/order/handlers.h"
#include "internal/product/repository.h"
#include "internal/warehouse/handlers.h"
#include "tests/taskqueue/test_workers.h"
#include "tests/user/access_server.h"

namespace quelmar::testing {

inline ZonedTime SaleTime() {
  return ZonedTime::FromLocal(std::chrono::local_days(std::chrono::year(2025) / 3 / 14) + std::chrono::hours(10) +
                                  std::chrono::milliseconds(500),
                              0);
}

class SalesServer {
 public:
  SalesServer()
      : clock_(SaleTime()), server_([this](httpkit::Router& router, AccessServer& s) {
          workers_ = std::make_unique<TestWorkers>(s.queue());
          EXPECT_TRUE(app::CreateIndexes(s.db(), {{"sales order", order::OrderIndexes()}}).empty());
          products_ = product::NewProductReaderRepository(s.db());
          auto& orders = s.Add(std::make_unique<order::Domain>(s.deps(), *products_, &clock_));
          warehouse::tasks::StockReaders readers;
          readers.orders = &orders.StockReader();
          auto& warehouses = s.Add(std::make_unique<warehouse::Domain>(s.deps(), readers));
          orders.Mount(router);
          warehouses.Mount(router);
          orders.RegisterTasks(workers_->pool());
          warehouses.RegisterTasks(workers_->pool());
        }) {}
  ~SalesServer() { workers_->Stop(); }

  void StartWorkers(std::chrono::milliseconds poll) { workers_->Start(poll); }
  // Waits until no task is pending or processing (at most `limit`); true
  // when they all ended in time.
  bool WaitForTasks(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Query("SELECT COUNT(*) FROM tasks WHERE status IN ('pending', 'processing')")[0] == "0") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  FixedClock& clock() { return clock_; }
  AccessServer& s() { return server_; }
  db::Database& db() { return server_.db(); }
  taskqueue::Queue& queue() { return server_.queue(); }
  const HttpClient& client() const { return server_.client(); }
  httpkit::Headers Admin() const { return server_.AdminHeaders(); }
  std::vector<std::string> Query(const std::string& sql, const db::Params& params = {}) {
    return server_.Query(sql, params);
  }
  int64_t Count(const std::string& table) { return std::stoll(Query("SELECT COUNT(*) FROM " + table)[0]); }
  void Exec(const std::string& sql) { server_.ExecElsewhere(sql); }

  HttpResponse Post(const std::string& body) { return client().Post("/sales-order", body, Admin()); }
  HttpResponse Put(const std::string& id, const std::string& body) {
    return client().Put("/sales-order/" + id, body, Admin());
  }
  HttpResponse Get(const std::string& query) { return client().Get("/sales-order" + query, Admin()); }

 private:
  // Made by server_, which owns the domains and goes first.
  FixedClock clock_;
  std::unique_ptr<TestWorkers> workers_;
  std::shared_ptr<product::ProductReaderRepository> products_;
  AccessServer server_;
};

}  // namespace quelmar::testing
