// A real server on a loopback port with the warehouse and adjustment routes,
// the task queue and a worker pool that holds the stock task (started only
// when a test asks for it).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "internal/inventory_adjustment/handlers.h"
#include "internal/taskqueue/queue.h"
#include "internal/taskqueue/worker_pool.h"
#include "internal/warehouse/handlers.h"
#include "tests/user/access_server.h"

namespace quelmar::testing {

class StockServer {
 public:
  StockServer()
      : server_([this](httpkit::Router& router, AccessServer& s) {
          queue_ = std::make_unique<taskqueue::Queue>(s.db());
          pool_ = taskqueue::NewWorkerPool(*queue_, 5);
          app::Deps deps{s.logger(), s.db(), *queue_, s.tokens(), s.permissions()};
          adjustments_ = std::make_unique<inventory_adjustment::Domain>(deps);
          warehouse::tasks::StockReaders readers;
          readers.adjustments = &adjustments_->StockReader();
          warehouses_ = std::make_unique<warehouse::Domain>(deps, readers);
          warehouses_->Mount(router);
          warehouses_->RegisterTasks(*pool_);
          adjustments_->Mount(router);
        }) {}
  ~StockServer() {
    if (started_) pool_->Stop(std::chrono::seconds(5));
  }

  void StartWorkers(std::chrono::milliseconds poll) {
    ASSERT_TRUE(pool_->Start(poll).ok());
    started_ = true;
  }

  AccessServer& s() { return server_; }
  const HttpClient& client() const { return server_.client(); }
  httpkit::Headers Admin() const { return server_.AdminHeaders(); }
  std::vector<std::string> Query(const std::string& sql, const db::Params& params = {}) {
    return server_.Query(sql, params);
  }
  void Exec(const std::string& sql) { server_.ExecElsewhere(sql); }

 private:
  std::unique_ptr<taskqueue::Queue> queue_;
  std::unique_ptr<inventory_adjustment::Domain> adjustments_;
  std::unique_ptr<warehouse::Domain> warehouses_;
  std::unique_ptr<taskqueue::WorkerPool> pool_;
  AccessServer server_;
  bool started_ = false;
};

}  // namespace quelmar::testing
