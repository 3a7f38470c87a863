// A fresh database with the `tasks` table (the real schema, made by the
// built-in migrations), for the queue's tests and the benchmark.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/database/database.h"
#include "tests/schema/migrations_fixture.h"

namespace quelmar::testing {

inline Status CreateTasksTable(db::Database& db) { return MigrateUp(db.path()); }

// A local clock that tests move forward; safe to read from worker threads.
class SteppingClock final : public Clock {
 public:
  SteppingClock() : now_(SystemLocalClock().Now()) {}
  ZonedTime Now() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return now_;
  }
  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard<std::mutex> lock(mu_);
    now_.utc += d;
  }

 private:
  mutable std::mutex mu_;
  ZonedTime now_;
};

// Polls `pred` until it holds or `limit` passes; true when it held.
inline bool Eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

}  // namespace quelmar::testing
