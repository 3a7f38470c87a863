// A worker pool on a test server's task queue, started only when a test asks
// for it. The server that owns the task handlers stops it first (Stop), so no
// task runs while they go.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "internal/taskqueue/worker_pool.h"

namespace quelmar::testing {

class TestWorkers {
 public:
  explicit TestWorkers(taskqueue::Queue& queue) : pool_(taskqueue::NewWorkerPool(queue, 5)) {}
  ~TestWorkers() { Stop(); }
  TestWorkers(const TestWorkers&) = delete;
  TestWorkers& operator=(const TestWorkers&) = delete;

  taskqueue::WorkerPool& pool() { return *pool_; }
  void Start(std::chrono::milliseconds poll) {
    ASSERT_TRUE(pool_->Start(poll).ok());
    started_ = true;
  }
  void Stop() {
    if (started_) pool_->Stop(std::chrono::seconds(5));
    started_ = false;
  }

 private:
  std::unique_ptr<taskqueue::WorkerPool> pool_;
  bool started_ = false;
};

}  // namespace quelmar::testing
