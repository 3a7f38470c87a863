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
#include "internal/warehouse/handlers.h"
#include "tests/taskqueue/test_workers.h"
#include "tests/user/access_server.h"

namespace quelmar::testing {

class ReturnServer {
 public:
  ReturnServer()
      : server_([this](httpkit::Router& router, AccessServer& s) {
          workers_ = std::make_unique<TestWorkers>(s.queue());
          customers_ = std::make_unique<customer::CustomerReaderService>(s.db());
          ledger_ = std::make_unique<customer::accounts::CustomerAccountsWriter>(s.db());
          returns_ = &s.Add(std::make_unique<order_return::Domain>(s.deps(), *customers_, *ledger_));
          returns_->Mount(router);
          warehouse::tasks::StockReaders readers;
          readers.returns = &returns_->Reader();
          s.Add(std::make_unique<warehouse::Domain>(s.deps(), readers)).RegisterTasks(workers_->pool());
        }) {}
  ~ReturnServer() { workers_->Stop(); }

  void StartWorkers(std::chrono::milliseconds poll) { workers_->Start(poll); }

  AccessServer& s() { return server_; }
  const order_return::Domain& returns() const { return *returns_; }
  const HttpClient& client() const { return server_.client(); }
  httpkit::Headers Admin() const { return server_.AdminHeaders(); }
  std::vector<std::string> Query(const std::string& sql, const db::Params& params = {}) {
    return server_.Query(sql, params);
  }
  void Exec(const std::string& sql) { server_.ExecElsewhere(sql); }

 private:
  // Made by server_, which owns the domains and goes first.
  std::unique_ptr<customer::CustomerReaderService> customers_;
  std::unique_ptr<customer::accounts::CustomerAccountsWriter> ledger_;
  std::unique_ptr<TestWorkers> workers_;
  order_return::Domain* returns_ = nullptr;
  AccessServer server_;
};

}  // namespace quelmar::testing
