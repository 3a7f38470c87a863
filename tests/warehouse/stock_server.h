// A real server on a loopback port with the warehouse and adjustment routes,
// the task queue and a worker pool that holds the stock task (started only
// when a test asks for it).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "internal/inventory_adjustment/handlers.h"
#include "internal/warehouse/handlers.h"
#include "tests/taskqueue/test_workers.h"
#include "tests/user/access_server.h"

namespace quelmar::testing {

class StockServer {
 public:
  StockServer()
      : server_([this](httpkit::Router& router, AccessServer& s) {
          workers_ = std::make_unique<TestWorkers>(s.queue());
          auto& adjustments = s.Add(std::make_unique<inventory_adjustment::Domain>(s.deps()));
          warehouse::tasks::StockReaders readers;
          readers.adjustments = &adjustments.StockReader();
          auto& warehouses = s.Add(std::make_unique<warehouse::Domain>(s.deps(), readers));
          warehouses.Mount(router);
          warehouses.RegisterTasks(workers_->pool());
          adjustments.Mount(router);
        }) {}
  ~StockServer() { workers_->Stop(); }

  void StartWorkers(std::chrono::milliseconds poll) { workers_->Start(poll); }

  AccessServer& s() { return server_; }
  const HttpClient& client() const { return server_.client(); }
  httpkit::Headers Admin() const { return server_.AdminHeaders(); }
  std::vector<std::string> Query(const std::string& sql, const db::Params& params = {}) {
    return server_.Query(sql, params);
  }
  void Exec(const std::string& sql) { server_.ExecElsewhere(sql); }

 private:
  std::unique_ptr<TestWorkers> workers_;  // made by server_, which owns the domains
  AccessServer server_;
};

}  // namespace quelmar::testing
