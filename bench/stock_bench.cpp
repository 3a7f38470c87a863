// The stock task on a catalogue of 100,000 products stocked in five
// warehouses:
//   - one 10-line movement (a sale by priority, an adjustment read through
//     its real reader) applied in its transaction, with p50/p95 in ms;
//   - movements per second drained by five workers, through the real pool
//     (1 ms poll) and through five bare claim-run loops that never wait.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "internal/inventory_adjustment/service.h"
#include "internal/taskqueue/worker_pool.h"
#include "internal/warehouse/handlers.h"
#include "tests/schema/migrations_fixture.h"
#include "tests/warehouse/stock_fixture.h"

namespace quelmar::warehouse {
namespace {

using namespace std::chrono_literals;
namespace wt = warehouse::tasks;

// Each benchmark seeds a database of its own in a temporary directory, so none sees rows that
// another has changed. The sale and adjustment benchmarks call StockMovement directly, record one
// sample per call and turn the samples into counters with Percentiles. The drain benchmark works
// instead through tasks stored beforehand and counts rows by status to learn when they are
// finished. The generators have fixed seeds, so a rerun of the same build draws the same products.
// Failed seeding aborts the process, while a failed movement marks only its benchmark as skipped.
constexpr int64_t kProducts = 100000;

class BenchDb {
 public:
  BenchDb() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quelmar-stock-bench-XXXXXX").string();
    // mkdtemp replaces the X's inside the buffer it is given, hence the mutable string; dir_ takes
    // a copy of the finished path.
    dir_ = mkdtemp(pattern.data());
    if (!testing::MigrateUp(dir_ + "/bench.db").ok()) std::abort();
    db_ = db::Database::Open(dir_ + "/bench.db").value();
    auto conn = db_->Acquire();
    // One transaction covers the whole seed, so the rows are not committed one by one. Each
    // product gets three rows of 5, in warehouses 2, 3 and 4, which makes 15 in total; warehouses
    // 1 and 5 start with no rows. The journal holds two old sales per product, with reference ids
    // from 1000001 up, well above the order ids the sale benchmark uses.
    Status st = conn->get().ExecScript(R"sql(
BEGIN;
INSERT INTO warehouses (id, name, location, priority) VALUES
  (1, 'W1', 'x', 1), (2, 'W2', 'x', 2), (3, 'W3', 'x', 3), (4, 'W4', 'x', 4), (5, 'W5', 'x', 5);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
INSERT INTO products (id, name, base_price) SELECT i, 'product ' || i, 10 FROM n;
INSERT INTO warehouse_inventories (warehouse_id, product_id, quantity)
  SELECT w.id, p.id, 5 FROM products p, (SELECT id FROM warehouses WHERE id IN (2, 3, 4)) w;
-- A journal that has seen a year of business.
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000)
INSERT INTO warehouse_stock_movements (warehouse_id, product_id, quantity, movement_type, reference_id, notes)
  SELECT 2 + i % 3, 1 + i % 100000, -1, 'sale', 1000000 + i, 'history' FROM n;
COMMIT;
)sql");
    if (!st.ok()) std::abort();
  }
  ~BenchDb() {
    // The database has to be closed before its directory is deleted beneath it.
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
  db::Database& db() { return *db_; }

 private:
  std::string dir_;
  std::unique_ptr<db::Database> db_;
};

std::vector<int64_t> TenProducts(std::mt19937_64& rng) {
  // The range must match the literal 100000 in the seed script: raising kProducts alone would draw
  // ids that have no product row.
  std::uniform_int_distribution<int64_t> pick(1, kProducts);
  std::vector<int64_t> out;
  while (out.size() < 10) {
    int64_t p = pick(rng);
    // A repeated draw is dropped and the loop draws again, so the ten ids are distinct and no
    // movement carries two lines for one product.
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  }
  return out;
}

// Sorts the caller's samples in place and picks by index: with 400 samples, p50 is element 200 and
// p95 element 380. With no samples, as when the first call fails, no counters are set.
void Percentiles(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

// One sale of ten lines, each taken by priority from up to three rows
// (every fifth line overruns into the fallback).
void BM_TenLineSale(benchmark::State& state) {
  BenchDb bench;
  testing::FakeReaders readers;
  wt::StockMovement movement(bench.db(), readers.All());
  std::mt19937_64 rng(7);
  int64_t order_id = 1;
  std::vector<double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    wt::SaleOrder order{order_id, {}};
    int k = 0;
    for (int64_t p : TenProducts(rng)) order.OrderItems.push_back({p, (k++ % 5 == 0) ? 20.0 : 7.0});
    // The movement is given only an id, so the order must be in the fake reader before the call.
    readers.orders[order_id] = order;
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    if (!movement.ProcessSaleStockMovement(order_id).ok()) {
      state.SkipWithError("sale failed");
      break;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    ++order_id;
  }
  Percentiles(state, ms);
}
BENCHMARK(BM_TenLineSale)->Iterations(400)->UseRealTime()->Unit(benchmark::kMillisecond);

// Stores `count` ten-line adjustments with their tasks, as the route does.
std::vector<int64_t> StoreAdjustments(db::Database& db, taskqueue::Queue& queue, int count, std::mt19937_64& rng) {
  inventory_adjustment::AdjustmentCreatorService creator(db, queue);
  std::vector<int64_t> ids;
  for (int i = 0; i < count; ++i) {
    inventory_adjustment::SaveAdjustmentParams params;
    // Warehouses rotate from 1 to 5, so a fifth of the adjustments falls on each, including the
    // two seeded without stock. Odd product ids gain 3 and even ones lose 2, which mixes both
    // directions in a movement.
    params.WarehouseId = 1 + int64_t(i % 5);
    params.UserId = 1;
    params.Type = "correction";
    for (int64_t p : TenProducts(rng)) params.Items.push_back({p, (p % 2) ? 3.0 : -2.0, "count"});
    auto made = creator.CreateAdjustment(params);
    if (!made.ok()) std::abort();
    ids.push_back(made->ID);
  }
  return ids;
}

// One ten-line adjustment read through its real reader and applied.
void BM_TenLineAdjustment(benchmark::State& state) {
  BenchDb bench;
  taskqueue::Queue queue(bench.db());
  std::mt19937_64 rng(11);
  // The count has to cover the 400 iterations registered below, because each iteration uses up one
  // id. The tasks stored along with the adjustments stay in the queue; this benchmark applies the
  // movements itself.
  auto ids = StoreAdjustments(bench.db(), queue, 400, rng);
  inventory_adjustment::InventoryAdjustmentReaderService reader(bench.db());
  wt::StockMovement movement(bench.db(), {nullptr, nullptr, nullptr, &reader});
  size_t next = 0;
  std::vector<double> ms;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    // The bounds test comes first, so running out of ids ends in a skip and not in a read past the
    // end.
    if (next >= ids.size() || !movement.ProcessAdjustmentStockMovement(ids[next++]).ok()) {
      state.SkipWithError("adjustment failed");
      break;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  Percentiles(state, ms);
}
BENCHMARK(BM_TenLineAdjustment)->Iterations(400)->UseRealTime()->Unit(benchmark::kMillisecond);

// Five workers drain `count` ten-line adjustment tasks. Arg 1: the real
// pool with a 1 ms poll; arg 0: five bare loops that claim, run and
// complete without ever waiting.
void BM_FiveWorkersDrain(benchmark::State& state) {
  const int count = 500;
  const bool real_pool = state.range(0) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    // Declared first in the body and so destroyed last, after the queue, pool and reader that use
    // it.
    BenchDb bench;
    taskqueue::Queue queue(bench.db());
    std::mt19937_64 rng(13);
    StoreAdjustments(bench.db(), queue, count, rng);
    auto pool = taskqueue::NewWorkerPool(queue, 5);
    inventory_adjustment::InventoryAdjustmentReaderService adjustments(bench.db());
    pool->RegisterHandler(std::string(wt::kStockMovementTaskType),
                          wt::NewStockMovementHandler(std::make_shared<const wt::StockMovement>(
                                                          bench.db(), wt::StockReaders{.adjustments = &adjustments}),
                                                      queue));
    // Failed tasks count as done too; otherwise a single failure would keep the pool branch
    // waiting forever. The check for completed tasks after the drain tells the two apart.
    auto done = [&] {
      auto conn = bench.db().Acquire();
      return *conn->get().QueryInt("SELECT COUNT(*) FROM tasks WHERE status IN ('completed', 'failed')");
    };
    state.ResumeTiming();
    if (real_pool) {
      if (!pool->Start(1ms).ok()) std::abort();
      while (done() < count) std::this_thread::sleep_for(2ms);
      pool->Stop(10s);
    } else {
      // The same handler the pool would run, on five loops of our own.
      auto movement = std::make_shared<inventory_adjustment::InventoryAdjustmentReaderService>(bench.db());
      auto value = std::make_shared<const wt::StockMovement>(
          bench.db(), wt::StockReaders{nullptr, nullptr, nullptr, movement.get()});
      auto handler = wt::NewStockMovementHandler(value, queue);
      std::vector<std::thread> loops;
      for (int w = 0; w < 5; ++w) {
        loops.emplace_back([&] {
          for (;;) {
            auto task = queue.Dequeue(30s);
            if (!task.ok()) {
              // Nothing adds adjustments during the drain, so an empty queue ends the loop. Other
              // errors are retried at once, without a pause.
              if (task.status().Is(taskqueue::kNoTasksAvailable)) break;
              continue;
            }
            Status st = handler(*task);
            if (st.ok()) {
              // A lost status update is not reported here, but it leaves the task short of
              // 'completed' and shows in the final count.
              queue.Complete(task->id).IgnoreError();
            } else {
              queue.Fail(task->id, st.message()).IgnoreError();
            }
          }
        });
      }
      for (auto& t : loops) t.join();
    }
    state.PauseTiming();
    auto conn = bench.db().Acquire();
    if (*conn->get().QueryInt("SELECT COUNT(*) FROM tasks WHERE status = 'completed'") != count) {
      state.SkipWithError("not every task completed");
    }
    state.ResumeTiming();
  }
  // Gives the rate in movements: one iteration of 500 tasks that takes 2 s shows as 250 items per
  // second.
  state.SetItemsProcessed(state.iterations() * count);
}
// Wall time is needed because the work runs on other threads, which the main thread's CPU time
// would miss.
BENCHMARK(BM_FiveWorkersDrain)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quelmar::warehouse

BENCHMARK_MAIN();
