// A fresh database with the `tasks` table, for the queue's tests and the
// benchmark. The table is created exactly as the schema declares it; once the
// built-in migrations carry it, CreateTasksTable applies them instead.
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

namespace quelmar::testing {

inline Status CreateTasksTable(db::Database& db) {
  auto conn = db.Acquire();
  if (!conn.ok()) return conn.status();
  return conn->get().ExecScript(R"sql(
CREATE TABLE IF NOT EXISTS tasks (
  id INTEGER PRIMARY KEY,
  task_type VARCHAR(50) NOT NULL,
  reference_id INTEGER NOT NULL,
  reference_type VARCHAR(50) NOT NULL,
  status VARCHAR(20) DEFAULT 'pending',
  priority INTEGER DEFAULT 0,
  payload TEXT,
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  processed_at TIMESTAMP,
  error_message TEXT,
  retry_count INTEGER DEFAULT 0,
  max_retries INTEGER DEFAULT 3,
  locked_until TIMESTAMP,
  deleted_at TIMESTAMP DEFAULT NULL
);
CREATE INDEX IF NOT EXISTS idx_task_queue_status ON tasks (status, priority);
CREATE INDEX IF NOT EXISTS idx_task_queue_reference ON tasks (reference_id);
CREATE INDEX IF NOT EXISTS idx_task_queue_locked ON tasks (locked_until, status);
CREATE UNIQUE INDEX IF NOT EXISTS idx_task_unique ON tasks (task_type, reference_type, reference_id, status)
  WHERE status IN ('pending', 'processing') AND deleted_at IS NULL;
)sql");
}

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
