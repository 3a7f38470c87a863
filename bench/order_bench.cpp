// Taking sales on a catalogue of 100,000 products (stock in three
// warehouses, one purchase line each, 200,000 journal rows, 10,000
// customers):
//   - POST /sales-order with 5 lines over a real loopback listener (decoder,
//     permission check, product lookups, one write transaction with the three
//     tasks), p50/p95/p99 and errors at 1, 8 and 64 concurrent clients, while
//     the five workers (1 s poll and woken by each commit of new tasks, as
//     in the server) run the follow-up tasks (the tasks left pending at the
//     end of the runs are counted);
//   - one client's sales at a steady pace of 20, 50, 100 and 200 a second
//     from an empty queue, each sent on schedule;
//   - the time from a sale's answer until its three tasks are completed,
//     with the server's 1 s poll and with a 10 ms poll;
//   - the same rows (order, 5 lines, 1 payment, 3 tasks) written by a bare
//     SQLite transaction with prepared statements: the floor, one after
//     another and at each of the steady paces (on an idle machine a
//     transaction after a pause costs about twice one straight after
//     another, whoever writes it);
//   - how fast the workers drain a backlog of 4,002 sale tasks (1,334 sales
//     taken while no worker ran).
// Each load line gives the processor time the server (listener, requests,
// workers) used meanwhile, in cores.
//
//   ninja -C build order_bench && ./build/order_bench [--wal] [database file]
//
// The database is seeded once and kept (default /tmp/quelmar-order-bench.db);
// each run works on a copy of it, switched to WAL with --wal.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/customer/repository.h"
#include "internal/httpkit/router.h"
#include "internal/order/handlers.h"
#include "internal/product/repository.h"
#include "internal/taskqueue/worker_pool.h"
#include "internal/warehouse/handlers.h"
#include "bench/bench_server.h"
#include "bench/concurrent_clients.h"
#include "tests/schema/migrations_fixture.h"
#include "tests/support/http_client.h"

namespace quelmar::order {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kProducts = 100'000;
constexpr int kCustomers = 10'000;

Status Seed(const std::string& path) {
  QUELMAR_RETURN_IF_ERROR(testing::MigrateUp(path));
  auto db = db::Database::Open(path);
  if (!db.ok()) return db.status();
  auto conn = (*db)->Acquire();
  return conn->get().ExecScript(R"sql(
BEGIN;
INSERT INTO warehouses (id, name, location, priority) VALUES (1, 'W1', 'x', 1), (2, 'W2', 'x', 2), (3, 'W3', 'x', 3);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
INSERT INTO products (id, name, base_price, sku_code, barcode) SELECT i, 'product ' || i, 20, 'SKU' || i, 'B' || i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
INSERT INTO purchases (id, supplier_id, date, type) SELECT i, 1, '2024-01-01', 'purchase' FROM n;
INSERT INTO purchase_items (purchase_id, product_id, qty, unit_cost_price) SELECT 1 + (id - 1) / 10, id, 100, 10 FROM products;
INSERT INTO warehouse_inventories (warehouse_id, product_id, quantity)
  SELECT w.id, p.id, 1000000 FROM products p, (SELECT id FROM warehouses WHERE id IN (1, 2)) w;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000)
INSERT INTO warehouse_stock_movements (warehouse_id, product_id, quantity, movement_type, reference_id, notes)
  SELECT 1 + i % 2, 1 + i % 100000, -1, 'sale', 1000000 + i, 'history' FROM n;
WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
INSERT INTO customers (id, name, email, phone) SELECT i, 'customer ' || i, 'c' || i || '@x.pk', '0300 ' || i FROM n;
COMMIT;
)sql");
}

using bench::Figures;
using bench::Percentiles;

std::string SaleBody(std::mt19937& rng) {
  std::uniform_int_distribution<int> product(1, kProducts), customer(1, kCustomers);
  std::string items;
  for (int i = 0; i < 5; ++i) {
    items += fmt::format(R"({}{{"product_id":{},"qty":2,"price":25,"item_discount":1}})", i ? "," : "", product(rng));
  }
  return fmt::format(R"({{"customer_id":{},"items":[{}],"payments":[{{"method":"cash","amount":100}}]}})",
                     customer(rng), items);
}

// The sale's rows as the server writes them (a customer of the catalogue,
// the lines' and tasks' times, the tasks' payloads), as one bare
// transaction: the least any implementation pays. One after another, or
// one every `period`.
std::vector<double> BareTransactions(const std::string& path, int n,
                                     std::chrono::microseconds period = std::chrono::microseconds::zero()) {
  sqlite3* db = db::OpenPlain(path).value();
  auto prepare = [&](const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    return stmt;
  };
  sqlite3_stmt* begin = prepare("BEGIN IMMEDIATE");
  sqlite3_stmt* commit = prepare("COMMIT");
  sqlite3_stmt* order = prepare(
      "INSERT INTO sales_orders (order_total, total_with_discount, discount, paid_by_customer, customer_id, status,"
      " payment_status, date, vat_value, user_id, salesperson_id, created_at, updated_at)"
      " VALUES (245, 250, 5, 100, ?1, 'done', 'credit', ?2, 0, 1, 1, ?2, ?2)");
  sqlite3_stmt* item = prepare(
      "INSERT INTO sales_order_items (order_id, product_id, qty, unit_price, item_discount, cost_price_at_sale,"
      " option_id, option_name, option_value_id, option_value, created_at, updated_at)"
      " VALUES (?1, ?2, 2, 25, 1, 0, 0, '', 0, '', ?3, ?3)");
  sqlite3_stmt* payment = prepare(
      "INSERT INTO sales_order_payments (order_id, amount, payment_method_name, description, user_id, salesperson_id,"
      " created_at, updated_at) VALUES (?1, 100, 'cash', '', 1, 1, ?2, ?2)");
  sqlite3_stmt* task = prepare(
      "INSERT INTO tasks (task_type, reference_type, reference_id, status, priority, max_retries, payload,"
      " error_message, retry_count, created_at) VALUES (?1, 'sale_order', ?2, 'pending', 1, 5, ?3, '', 0, ?4)");
  auto run = [](sqlite3_stmt* s) {
    sqlite3_step(s);
    sqlite3_reset(s);
  };
  auto text = [](sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.c_str(), int(v.size()), SQLITE_TRANSIENT);
  };
  const std::string now = "2025-03-14 10:00:00.123456789+00:00";
  const std::string seconds = "2025-03-14 10:00:00";
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> product(1, kProducts), customer(1, kCustomers);
  std::vector<double> ms;
  auto next = Clock::now();
  for (int i = 0; i < n; ++i) {
    if (period.count() > 0) {
      std::this_thread::sleep_until(next);
      next += period;
    }
    auto start = Clock::now();
    run(begin);
    sqlite3_bind_int64(order, 1, customer(rng));
    text(order, 2, now);
    run(order);
    int64_t id = sqlite3_last_insert_rowid(db);
    for (int j = 0; j < 5; ++j) {
      sqlite3_bind_int64(item, 1, id);
      sqlite3_bind_int64(item, 2, product(rng));
      text(item, 3, seconds);
      run(item);
    }
    sqlite3_bind_int64(payment, 1, id);
    text(payment, 2, now);
    run(payment);
    const std::pair<const char*, std::string> tasks[] = {
        {"customer_account", fmt::format(R"({{"order_id":{}}})", id)},
        {"stock_movement", fmt::format(R"({{"movement_type":"sale","order_id":{}}})", id)},
        {"cost_storage", fmt::format(R"({{"order_id":{},"type":"sale"}})", id)}};
    for (const auto& [type, payload] : tasks) {
      text(task, 1, type);
      sqlite3_bind_int64(task, 2, id);
      text(task, 3, payload);
      text(task, 4, now);
      run(task);
    }
    run(commit);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  for (sqlite3_stmt* s : {begin, commit, order, item, payment, task}) sqlite3_finalize(s);
  sqlite3_close_v2(db);
  return ms;
}

// The sale routes and their task handlers on a listener, with the five
// workers started at `poll` as in the server, or none at all without it.
class Server {
 public:
  Server(const std::string& path, std::optional<std::chrono::milliseconds> poll)
      : base_(path), pool_(base_.queue(), 5) {
    app::Deps deps = base_.deps();
    products_ = product::NewProductReaderRepository(base_.db());
    orders_ = std::make_unique<Domain>(deps, *products_);
    warehouse::tasks::StockReaders readers;
    readers.orders = &orders_->StockReader();
    warehouses_ = std::make_unique<warehouse::Domain>(deps, readers);
    httpkit::Router router;
    orders_->Mount(router);
    orders_->RegisterTasks(pool_);
    warehouses_->RegisterTasks(pool_);
    base_.Listen(router);
    if (poll && !pool_.Start(*poll).ok()) std::abort();
  }
  ~Server() {
    base_.Stop();
    pool_.Stop(std::chrono::seconds(30));
  }
  int port() const { return base_.port(); }
  const std::string& bearer() const { return base_.bearer(); }
  db::Database& db() { return base_.db(); }
  int64_t Pending() {
    auto conn = db().Acquire();
    return conn->get().QueryInt("SELECT COUNT(*) FROM tasks WHERE status IN ('pending', 'processing')").value();
  }
  std::string TaskStates(int64_t order) {
    auto conn = db().Acquire();
    return conn->get()
        .QueryText("SELECT group_concat(status) FROM tasks WHERE reference_type = 'sale_order' AND reference_id = ?",
                   {order})
        .value();
  }

 private:
  bench::BenchServer base_;
  taskqueue::WorkerPool pool_;
  std::shared_ptr<product::ProductReaderRepository> products_;
  std::unique_ptr<Domain> orders_;
  std::unique_ptr<warehouse::Domain> warehouses_;
};

Figures Load(Server& server, int clients, int per_client) {
  auto run = bench::RunClients(server.port(), clients, per_client, [&](testing::HttpClient& client, std::mt19937& rng) {
    return client.Post("/sales-order", SaleBody(rng), {{"Authorization", server.bearer()}}).status == 201;
  });
  const Figures& f = run.figures;
  std::printf("POST /sales-order (5 lines) %2d clients: %5zu sales  p50 %6.2f ms  p95 %6.2f ms  p99 %6.2f ms  "
              "%6.0f sales/s  errors %d  server %.2f cores\n",
              clients, run.ms.size(), f.p50, f.p95, f.p99, run.PerSecond(), run.errors, run.ServerCores());
  return f;
}

// One till at a steady pace: a sale every `period`, each sent on schedule
// (at once if the one before answered late), while the workers run as in
// the server. Unlike the closed loop above, the task work the stream makes
// is the pace's own, not as much as the server can take.
Figures SteadyStream(Server& server, std::chrono::microseconds period, int sales) {
  testing::HttpClient client(server.port());
  std::mt19937 rng(42);
  std::vector<double> ms;
  int errors = 0;
  auto next = Clock::now();
  for (int i = 0; i < sales; ++i) {
    std::this_thread::sleep_until(next);
    next += period;
    const auto t0 = Clock::now();
    if (client.Post("/sales-order", SaleBody(rng), {{"Authorization", server.bearer()}}).status != 201) ++errors;
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  Figures f = Percentiles(ms);
  std::printf("POST /sales-order, 1 client, %4.0f sales/s on schedule: %5d sales  p50 %6.2f ms  p95 %6.2f ms  "
              "p99 %6.2f ms  errors %d\n",
              1e6 / double(period.count()), sales, f.p50, f.p95, f.p99, errors);
  return f;
}

// Sales taken while no worker runs, then the time the workers (10 ms poll)
// take to complete all their tasks, counted from before the server starts.
void Drain(const std::string& work, int sales) {
  int64_t backlog = 0;
  {
    Server idle(work, std::nullopt);
    auto run = bench::RunClients(idle.port(), 8, sales / 8 + 1, [&](testing::HttpClient& client, std::mt19937& rng) {
      return client.Post("/sales-order", SaleBody(rng), {{"Authorization", idle.bearer()}}).status == 201;
    });
    if (run.errors > 0) std::printf("backlog: %d sales failed\n", run.errors);
    backlog = idle.Pending();
  }
  const double cpu_before = bench::ProcessCpuSeconds();
  const auto start = Clock::now();
  Server server(work, std::chrono::milliseconds(10));
  while (server.Pending() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("backlog of %lld sale tasks drained in %.2f s: %.0f tasks/s  server %.2f cores\n",
              static_cast<long long>(backlog), seconds, double(backlog) / seconds,
              (bench::ProcessCpuSeconds() - cpu_before) / seconds);
}

void SwitchToWal(const std::string& path) {
  sqlite3* db = db::OpenPlain(path).value();
  if (sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  sqlite3_close_v2(db);
}

void TaskLatency(Server& server, const char* label, int sales) {
  testing::HttpClient client(server.port());
  std::mt19937 rng(99);
  std::vector<double> ms;
  for (int i = 0; i < sales; ++i) {
    auto r = client.Post("/sales-order", SaleBody(rng), {{"Authorization", server.bearer()}});
    auto committed = Clock::now();
    int64_t id = std::stoll(r.body.substr(6));
    while (server.TaskStates(id) != "completed,completed,completed") {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - committed).count());
  }
  Figures f = Percentiles(ms);
  std::printf("answer to all three tasks completed (%s): p50 %7.1f ms  p95 %7.1f ms  max %7.1f ms\n", label, f.p50,
              f.p95, *std::max_element(ms.begin(), ms.end()));
}

// Every task the runs before left, so that the next starts from an empty queue.
bool ClearTasks(const std::string& work) {
  auto conn = db::Database::Open(work).value();
  auto c = conn->Acquire();
  return c->get().ExecScript("DELETE FROM tasks").ok();
}

int Run(const std::string& seeded, bool wal) {
  const auto copy = bench::WorkingCopy(seeded, Seed);
  if (!copy) return 1;
  const std::string& work = *copy;
  if (wal) SwitchToWal(work);
  std::printf("journal mode: %s\n", wal ? "WAL" : "rollback journal");

  auto bare = BareTransactions(work, 2000);
  Figures floor = Percentiles(bare);
  std::printf("bare SQLite transaction (order, 5 lines, payment, 3 tasks): p50 %.3f ms  p95 %.3f ms\n", floor.p50,
              floor.p95);
  constexpr int kPaces[] = {20, 50, 100, 200};
  std::vector<Figures> paced_floor;
  for (int rate : kPaces) {
    paced_floor.push_back(Percentiles(BareTransactions(work, rate * 5, std::chrono::microseconds(1'000'000 / rate))));
    std::printf("bare SQLite transaction, %3d a second on schedule: p50 %.3f ms  p95 %.3f ms\n", rate,
                paced_floor.back().p50, paced_floor.back().p95);
  }
  if (!ClearTasks(work)) return 1;

  Figures one;
  {
    Server server(work, std::chrono::seconds(1));
    one = Load(server, 1, 500);
    Load(server, 8, 250);
    Load(server, 64, 50);
    std::printf("tasks still pending or processing right after the load: %lld\n",
                static_cast<long long>(server.Pending()));
  }
  // The backlog of the load runs drains at the pool's pace (one task per
  // worker per tick); the latency runs start from an empty queue.
  if (!ClearTasks(work)) return 1;
  {
    Server server(work, std::chrono::seconds(1));
    for (size_t i = 0; i < std::size(kPaces); ++i) {
      Figures f = SteadyStream(server, std::chrono::microseconds(1'000'000 / kPaces[i]), kPaces[i] * 5);
      const double at_pace = paced_floor[i].p50;
      std::printf("  over the bare transaction's p50: one after another p50 %.1f  p95 %.1f;"
                  " at this pace p50 %.1f  p95 %.1f\n",
                  f.p50 / floor.p50, f.p95 / floor.p50, f.p50 / at_pace, f.p95 / at_pace);
    }
  }
  {
    Server server(work, std::chrono::seconds(1));
    TaskLatency(server, "workers poll every 1 s", 20);
  }
  {
    Server server(work, std::chrono::milliseconds(10));
    TaskLatency(server, "workers poll every 10 ms", 50);
  }
  std::printf("POST at 1 client over the bare transaction's p50: p50 %.1f  p95 %.1f\n", one.p50 / floor.p50,
              one.p95 / floor.p50);
  if (!ClearTasks(work)) return 1;
  Drain(work, 1334);
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(work + suffix);
  return 0;
}

}  // namespace
}  // namespace quelmar::order

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bool wal = false;
  std::string path = "/tmp/quelmar-order-bench.db";
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--wal") {
      wal = true;
    } else {
      path = argv[i];
    }
  }
  return quelmar::order::Run(path, wal);
}
