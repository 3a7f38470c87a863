// A real server on a loopback port with the sales-return routes, the task
// queue and a worker pool holding the stock task (started only when a test
// asks for it). Orders are rows the test writes itself, read by the real
// sales-order reader.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/order_return/handlers.h"
#include "internal/taskqueue/queue.h"
#include "internal/taskqueue/worker_pool.h"
#include "internal/warehouse/handlers.h"
#include "tests/user/access_server.h"

namespace quelmar::testing {

class ReturnServer {
 public:
  ReturnServer()
      : server_([this](httpkit::Router& router, AccessServer& s) {
          queue_ = std::make_unique<taskqueue::Queue>(s.db());
          pool_ = taskqueue::NewWorkerPool(*queue_, 5);
          app::Deps deps{s.logger(), s.db(), *queue_, s.tokens(), s.permissions()};
          customers_ = std::make_unique<customer::CustomerReaderService>(s.db());
          ledger_ = std::make_unique<customer::accounts::CustomerAccountsWriter>(s.db());
          returns_ = std::make_unique<order_return::Domain>(deps, *customers_, *ledger_);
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
