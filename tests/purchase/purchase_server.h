// A real server on a loopback port with the purchase routes over a fresh
// database made by the real migrations: the catalogue's product reader, the
// supplier ledger's reader and writer, the task queue, and a worker pool
// with the stock task reading purchases through the domain's StockReader
// (started only when a test asks for it). Purchases are dated by a clock the
// test sets (2025-03-14 10:00:00.5 UTC at first).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/product/repository.h"
#include "internal/purchase/handlers.h"
#include "internal/supplier_account/repository.h"
#include "internal/warehouse/handlers.h"
#include "tests/taskqueue/test_workers.h"
#include "tests/user/access_server.h"

namespace quelmar::testing {

class PurchaseServer {
 public:
  PurchaseServer()
      : clock_(ZonedTime{std::chrono::sys_days(std::chrono::year(2025) / 3 / 14) + std::chrono::hours(10) +
                             std::chrono::milliseconds(500),
                         0}),
        server_([this](httpkit::Router& router, AccessServer& s) {
          workers_ = std::make_unique<TestWorkers>(s.queue());
          products_ = product::NewProductReaderRepository(s.db());
          ledger_reader_ = std::make_unique<supplier_account::SupplierAccountReader>(s.db());
          ledger_writer_ = std::make_unique<supplier_account::SupplierAccountWriter>(s.db());
          purchases_ = &s.Add(
              std::make_unique<purchase::Domain>(s.deps(), *products_, *ledger_reader_, *ledger_writer_, &clock_));
          purchases_->Mount(router);
          warehouse::tasks::StockReaders readers;
          readers.purchases = &purchases_->StockReader();
          s.Add(std::make_unique<warehouse::Domain>(s.deps(), readers)).RegisterTasks(workers_->pool());
        }) {}
  ~PurchaseServer() { workers_->Stop(); }

  void StartWorkers(std::chrono::milliseconds poll) { workers_->Start(poll); }
  FixedClock& clock() { return clock_; }

  AccessServer& s() { return server_; }
  const purchase::Domain& purchases() const { return *purchases_; }
  const product::ProductReader& products() const { return *products_; }
  const HttpClient& client() const { return server_.client(); }
  httpkit::Headers Admin() const { return server_.AdminHeaders(); }
  std::vector<std::string> Query(const std::string& sql, const db::Params& params = {}) {
    return server_.Query(sql, params);
  }
  // Runs statements on a connection of its own, as another program would.
  void Exec(const std::string& sql) { server_.ExecElsewhere(sql); }

  HttpResponse Post(const std::string& body) { return client().Post("/purchase", body, Admin()); }
  HttpResponse Get(const std::string& query) { return client().Get("/purchase" + query, Admin()); }

 private:
  FixedClock clock_;
  // Made by server_, which owns the domains and goes first.
  std::shared_ptr<product::ProductReaderRepository> products_;
  std::unique_ptr<supplier_account::SupplierAccountReader> ledger_reader_;
  std::unique_ptr<supplier_account::SupplierAccountWriter> ledger_writer_;
  std::unique_ptr<TestWorkers> workers_;
  purchase::Domain* purchases_ = nullptr;
  AccessServer server_;
};

}  // namespace quelmar::testing
