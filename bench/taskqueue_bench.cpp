// Tasks claimed and completed per second with a no-op handler: the queue's
// own Dequeue+Complete loop, and the worker pool, whose workers take at most
// one task per poll tick each.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "internal/taskqueue/worker_pool.h"
#include "tests/taskqueue/tasks_fixture.h"

namespace quelmar::taskqueue {
namespace {

using namespace std::chrono_literals;

// A fresh database file with the tasks table, removed afterwards.
class BenchDb {
 public:
  BenchDb() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quelmar-bench-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    db_ = db::Database::Open(dir_ + "/bench.db").value();
    if (!testing::CreateTasksTable(*db_).ok()) std::abort();
  }
  ~BenchDb() {
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
  db::Database& db() { return *db_; }

 private:
  std::string dir_;
  std::unique_ptr<db::Database> db_;
};

void Fill(Queue& queue, int64_t& next_ref, int count) {
  for (int i = 0; i < count; ++i) {
    if (!queue.Enqueue("noop", "bench", next_ref++, {.priority = 1, .max_retries = 5}).ok()) std::abort();
  }
}

void BM_DequeueComplete(benchmark::State& state) {
  BenchDb bench;
  Queue queue(bench.db());
  int64_t next_ref = 1;
  // A queue that already holds this many finished tasks, as after months.
  {
    auto conn = bench.db().Acquire();
    auto made = conn->get().Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO tasks (task_type, reference_type, reference_id, status, payload, created_at) "
        "SELECT 'noop', 'history', i, 'completed', 'null', '2024-01-01 00:00:00+00:00' FROM n",
        {state.range(0)});
    if (!made.ok()) std::abort();
  }
  for (auto _ : state) {
    auto task = queue.Dequeue(30s);
    if (!task.ok()) {
      state.PauseTiming();
      Fill(queue, next_ref, 1000);
      state.ResumeTiming();
      task = queue.Dequeue(30s);
    }
    if (!task.ok() || !queue.Complete(task->id).ok()) {
      state.SkipWithError("claim or completion failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DequeueComplete)->Arg(0)->Arg(100000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Enqueue(benchmark::State& state) {
  BenchDb bench;
  Queue queue(bench.db());
  int64_t next_ref = 1;
  for (auto _ : state) Fill(queue, next_ref, 1);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Enqueue)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Five workers draining `tasks` no-op tasks at the given poll interval.
void BM_PoolDrain(benchmark::State& state) {
  const int tasks = int(state.range(0));
  const auto poll = std::chrono::milliseconds(state.range(1));
  for (auto _ : state) {
    state.PauseTiming();
    BenchDb bench;
    Queue queue(bench.db());
    int64_t next_ref = 1;
    Fill(queue, next_ref, tasks);
    std::atomic<int> done{0};
    auto pool = NewWorkerPool(queue, 5);
    pool->RegisterHandler("noop", [&](const Task&) {
      ++done;
      return Status::OK();
    });
    state.ResumeTiming();
    if (!pool->Start(poll).ok()) std::abort();
    while (done.load() < tasks) std::this_thread::sleep_for(1ms);
    pool->Stop(10s);
  }
  state.SetItemsProcessed(state.iterations() * tasks);
}
BENCHMARK(BM_PoolDrain)
    ->Args({20, 1000})  // the server's one-second poll: at most 5 tasks a second
    ->Args({500, 10})
    ->Args({2000, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quelmar::taskqueue

BENCHMARK_MAIN();
