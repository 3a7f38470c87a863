// Recording and listing purchases on a catalogue of 100,000 products (three
// warehouses, stock for every product) with the supplier ledger of the mixed
// load run (bench/supplier_seed.sql: 200 suppliers, 5,000 purchases, 200,000
// ledger rows) and 100,000 purchase lines (20 per purchase):
//   - POST /purchase with 5 lines and a payment over a real loopback listener
//     (decoder, permission check, product lookups, one write transaction
//     with the supplier's balance check, the purchase, its lines, two ledger
//     rows and the stock task), while the five workers (1 s poll and woken
//     by each commit of new tasks, as in the server) move the goods into
//     stock;
//   - GET /purchase, pages of 20 at random page numbers (each purchase with
//     its lines, warehouses and ledger payments);
//   - PUT /purchase/{id}: one line's unit cost and a payment, the purchase
//     read, tested and written with its ledger rows in one write transaction;
//   - DELETE /purchase/{id} of distinct purchases (the purchase, its 20
//     lines and its ~40 ledger rows);
//   each at 1, 8 and 64 concurrent clients: p50/p95/p99 and errors;
//   - the time from a purchase's answer until its stock task is completed,
//     with the server's 1 s poll and with a 10 ms poll;
//   - the same rows (purchase, 5 lines, 2 ledger rows, the task) written by a
//     bare SQLite transaction with prepared statements: the floor.
//
//   ninja -C build purchase_bench && ./build/purchase_bench [database file]
//
// The database is seeded once and kept (default /tmp/quelmar-purchase-bench.db);
// each run works on a copy of it.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_server.h"
#include "bench/concurrent_clients.h"
#include "internal/httpkit/router.h"
#include "internal/product/repository.h"
#include "internal/purchase/handlers.h"
#include "internal/supplier_account/repository.h"
#include "internal/taskqueue/worker_pool.h"
#include "internal/warehouse/handlers.h"
#include "tests/schema/migrations_fixture.h"
#include "tests/support/http_client.h"

namespace quelmar::purchase {
namespace {

using Clock = std::chrono::steady_clock;
using bench::Figures;
using bench::Percentiles;
constexpr int kProducts = 100'000;
constexpr int kSuppliers = 200;  // 2 to 201
constexpr int kPurchases = 5'000;

Status Seed(const std::string& path) {
  QUELMAR_RETURN_IF_ERROR(testing::MigrateUp(path));
  std::ifstream file(QUELMAR_SOURCE_DIR "/bench/supplier_seed.sql");
  if (!file) return Status::Error("cannot read bench/supplier_seed.sql");
  std::stringstream ledger;
  ledger << file.rdbuf();
  auto db = db::Database::Open(path);
  if (!db.ok()) return db.status();
  auto conn = (*db)->Acquire();
  if (!conn.ok()) return conn.status();
  QUELMAR_RETURN_IF_ERROR(conn->get().ExecScript(R"sql(
BEGIN;
INSERT INTO warehouses (id, name, location, priority) VALUES (1, 'W1', 'x', 1), (2, 'W2', 'x', 2), (3, 'W3', 'x', 3);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
INSERT INTO products (id, name, base_price, sku_code, barcode) SELECT i, 'product ' || i, 20, 'SKU' || i, 'B' || i FROM n;
INSERT INTO warehouse_inventories (warehouse_id, product_id, quantity) SELECT 1 + id % 3, id, 100 FROM products;
COMMIT;
)sql"));
  QUELMAR_RETURN_IF_ERROR(conn->get().ExecScript(ledger.str()));
  return conn->get().ExecScript(R"sql(
BEGIN;
INSERT INTO purchase_items (purchase_id, product_id, qty, unit_cost_price, warehouse_id, created_at, updated_at)
  SELECT 1 + (id - 1) / 20, id, 100, 10, 1 + id % 3, '2023-06-01 10:00:00+00:00', '2023-06-01 10:00:00+00:00'
  FROM products;
COMMIT;
)sql");
}

std::string PurchaseBody(std::mt19937& rng) {
  std::uniform_int_distribution<int> product(1, kProducts), supplier(2, 1 + kSuppliers), warehouse(0, 3);
  std::string items;
  for (int i = 0; i < 5; ++i) {
    items += fmt::format(R"({}{{"product_id":{},"qty":4,"cost_price":12.5,"warehouse_id":{}}})", i ? "," : "",
                         product(rng), warehouse(rng));
  }
  return fmt::format(
      R"({{"type":"purchase","invoice_reference":"BENCH","invoice_amount":250,"shipping_cost":5,)"
      R"("supplier":{{"id":{}}},"user":{{"id":1}},"items":[{}],)"
      R"("payments":[{{"method":"cash","amount":100,"description":"bench"}}]}})",
      supplier(rng), items);
}

// The purchase's rows as one bare transaction: the least any implementation
// pays, mostly the commit.
std::vector<double> BareTransactions(const std::string& path, int n) {
  sqlite3* db = db::OpenPlain(path).value();
  auto prepare = [&](const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    return stmt;
  };
  sqlite3_stmt* begin = prepare("BEGIN IMMEDIATE");
  sqlite3_stmt* commit = prepare("COMMIT");
  sqlite3_stmt* purchase = prepare(
      "INSERT INTO purchases (supplier_id, user_id, type, invoice_reference, invoice_amount, shipping_cost, status,"
      " date, vat, created_at, updated_at) VALUES (2, 1, 'purchase', 'BARE', 250, 5, 'completed',"
      " '2025-03-14 10:00:00+00:00', 0, '2025-03-14 10:00:00+00:00', '2025-03-14 10:00:00+00:00')");
  sqlite3_stmt* line = prepare(
      "INSERT INTO purchase_items (purchase_id, product_id, qty, unit_cost_price, option_id, option_name,"
      " option_value_id, option_value, warehouse_id, created_at, updated_at)"
      " VALUES (?, ?, 4, 12.5, 0, '', 0, '', 1, '2025-03-14 10:00:00+00:00', '2025-03-14 10:00:00+00:00')");
  sqlite3_stmt* ledger = prepare(
      "INSERT INTO supplier_accounts (supplier_id, transaction_type, reference_type, reference_id, amount,"
      " payment_method, description, date, created_at, updated_at)"
      " VALUES (2, 'payment', 'purchase', ?, -100, 'cash', '', '2025-03-14 10:00:00+00:00',"
      " '2025-03-14 10:00:00+00:00', '2025-03-14 10:00:00+00:00')");
  sqlite3_stmt* task = prepare(
      "INSERT INTO tasks (task_type, reference_type, reference_id, status, priority, payload, max_retries, created_at)"
      " VALUES ('stock_movement', 'purchase_order', ?, 'bench', 1, '{}', 5, '2025-03-14 10:00:00')");
  auto run = [](sqlite3_stmt* s) {
    sqlite3_step(s);
    sqlite3_reset(s);
  };
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> product(1, kProducts);
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    auto start = Clock::now();
    run(begin);
    run(purchase);
    int64_t id = sqlite3_last_insert_rowid(db);
    for (int j = 0; j < 5; ++j) {
      sqlite3_bind_int64(line, 1, id);
      sqlite3_bind_int64(line, 2, product(rng));
      run(line);
    }
    for (int j = 0; j < 2; ++j) {
      sqlite3_bind_int64(ledger, 1, id);
      run(ledger);
    }
    sqlite3_bind_int64(task, 1, id);
    run(task);
    run(commit);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  for (sqlite3_stmt* s : {begin, commit, purchase, line, ledger, task}) sqlite3_finalize(s);
  sqlite3_close_v2(db);
  return ms;
}

class Server {
 public:
  Server(const std::string& path, std::chrono::milliseconds poll) : base_(path), pool_(base_.queue(), 5) {
    if (!app::CreateIndexes(base_.db(), {{"supplier ledger", supplier_account::SupplierAccountIndexes()}}).empty()) {
      std::abort();
    }
    app::Deps deps = base_.deps();
    products_ = product::NewProductReaderRepository(base_.db());
    ledger_reader_ = std::make_unique<supplier_account::SupplierAccountReader>(base_.db());
    ledger_writer_ = std::make_unique<supplier_account::SupplierAccountWriter>(base_.db());
    purchases_ = std::make_unique<Domain>(deps, *products_, *ledger_reader_, *ledger_writer_);
    warehouse::tasks::StockReaders readers;
    readers.purchases = &purchases_->StockReader();
    warehouses_ = std::make_unique<warehouse::Domain>(deps, readers);
    httpkit::Router router;
    purchases_->Mount(router);
    warehouses_->RegisterTasks(pool_);
    base_.Listen(router);
    if (!pool_.Start(poll).ok()) std::abort();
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
  std::string TaskState(int64_t purchase) {
    auto conn = db().Acquire();
    return conn->get()
        .QueryText("SELECT status FROM tasks WHERE reference_type = 'purchase_order' AND reference_id = ?", {purchase})
        .value();
  }

 private:
  bench::BenchServer base_;
  taskqueue::WorkerPool pool_;
  std::shared_ptr<product::ProductReaderRepository> products_;
  std::unique_ptr<supplier_account::SupplierAccountReader> ledger_reader_;
  std::unique_ptr<supplier_account::SupplierAccountWriter> ledger_writer_;
  std::unique_ptr<Domain> purchases_;
  std::unique_ptr<warehouse::Domain> warehouses_;
};

void Print(const char* what, int clients, const bench::ClientsRun& run) {
  const Figures& f = run.figures;
  std::printf("%-40s %2d clients: %5zu requests  p50 %7.2f ms  p95 %7.2f ms  p99 %7.2f ms  %6.0f/s  errors %d\n", what,
              clients, run.ms.size(), f.p50, f.p95, f.p99, run.PerSecond(), run.errors);
}

void Posts(Server& server, int clients, int per_client) {
  auto run = bench::RunClients(server.port(), clients, per_client, [&](testing::HttpClient& client, std::mt19937& rng) {
    return client.Post("/purchase", PurchaseBody(rng), {{"Authorization", server.bearer()}}).status == 201;
  });
  Print("POST /purchase (5 lines, a payment)", clients, run);
}

void Gets(Server& server, int clients, int per_client) {
  auto run = bench::RunClients(server.port(), clients, per_client, [&](testing::HttpClient& client, std::mt19937& rng) {
    const std::string target = fmt::format("/purchase?page[limit]=20&page[number]={}", 1 + rng() % 100);
    return client.Get(target, {{"Authorization", server.bearer()}}).status == 200;
  });
  Print("GET /purchase page of 20", clients, run);
}

// A correction of one seeded purchase: the unit cost of one of its lines and
// a payment of 1 (the seeded invoices of 1,000,000 leave room for them).
void Puts(Server& server, int clients, int per_client) {
  auto run = bench::RunClients(server.port(), clients, per_client, [&](testing::HttpClient& client, std::mt19937& rng) {
    const int purchase = 1 + int(rng() % kPurchases);
    const int line = (purchase - 1) * 20 + 1 + int(rng() % 20);
    const std::string body = fmt::format(
        R"({{"items":[{{"id":{},"cost_price":{}}}],"payments":[{{"method":"cash","amount":1}}]}})", line,
        1 + rng() % 50);
    return client.Put(fmt::format("/purchase/{}", purchase), body, {{"Authorization", server.bearer()}}).status ==
           200;
  });
  Print("PUT /purchase/{id} (a cost, a payment)", clients, run);
}

// Deletions of distinct live purchases, from the highest seeded id down.
void Deletes(Server& server, int clients, int per_client, std::atomic<int>& next) {
  auto run = bench::RunClients(server.port(), clients, per_client, [&](testing::HttpClient& client, std::mt19937&) {
    const int purchase = next--;
    return client.Delete(fmt::format("/purchase/{}", purchase), {}, {{"Authorization", server.bearer()}}).status ==
           200;
  });
  Print("DELETE /purchase/{id}", clients, run);
}

void TaskLatency(Server& server, const char* label, int purchases) {
  testing::HttpClient client(server.port());
  std::mt19937 rng(99);
  std::vector<double> ms;
  for (int i = 0; i < purchases; ++i) {
    auto r = client.Post("/purchase", PurchaseBody(rng), {{"Authorization", server.bearer()}});
    const auto answered = Clock::now();
    if (r.status != 201) {
      std::printf("POST /purchase answered %d: %s\n", r.status, r.body.c_str());
      return;
    }
    const int64_t id = std::stoll(r.body.substr(6));
    while (server.TaskState(id) != "completed") std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - answered).count());
  }
  Figures f = Percentiles(ms);
  std::printf("answer to stock task completed (%s): p50 %7.1f ms  p95 %7.1f ms  max %7.1f ms\n", label, f.p50, f.p95,
              *std::max_element(ms.begin(), ms.end()));
}

int Run(const std::string& seeded) {
  const auto copy = bench::WorkingCopy(seeded, Seed);
  if (!copy) return 1;
  const std::string& work = *copy;
  const struct {
    int clients, per_client;
  } loads[] = {{1, 400}, {8, 100}, {64, 20}};
  {
    Figures floor = Percentiles(BareTransactions(work, 400));
    std::printf("bare SQLite transaction (purchase, 5 lines, 2 ledger rows, task): p50 %.2f ms  p95 %.2f ms  p99 %.2f ms\n",
                floor.p50, floor.p95, floor.p99);
    auto conn = db::Database::Open(work).value();
    auto c = conn->Acquire();
    if (!c->get().ExecScript("DELETE FROM supplier_accounts WHERE reference_id IN (SELECT id FROM purchases WHERE"
                             " invoice_reference = 'BARE'); DELETE FROM purchase_items WHERE purchase_id IN (SELECT id"
                             " FROM purchases WHERE invoice_reference = 'BARE'); DELETE FROM purchases WHERE"
                             " invoice_reference = 'BARE'; DELETE FROM tasks;")
             .ok()) {
      return 1;
    }
  }
  {
    Server server(work, std::chrono::seconds(1));
    for (const auto& load : loads) Posts(server, load.clients, load.per_client);
    for (const auto& load : loads) Gets(server, load.clients, load.per_client);
    for (const auto& load : loads) Puts(server, load.clients, load.per_client);
    std::atomic<int> next{kPurchases};
    for (const auto& load : loads) Deletes(server, load.clients, load.per_client, next);
    std::printf("stock tasks still pending or processing right after the load: %lld\n",
                static_cast<long long>(server.Pending()));
  }
  {
    // The backlog of the load runs drains at the pool's pace; the latency
    // runs start from an empty queue.
    auto conn = db::Database::Open(work).value();
    auto c = conn->Acquire();
    if (!c->get().ExecScript("DELETE FROM tasks").ok()) return 1;
  }
  {
    Server server(work, std::chrono::seconds(1));
    TaskLatency(server, "workers poll every 1 s", 20);
  }
  {
    Server server(work, std::chrono::milliseconds(10));
    TaskLatency(server, "workers poll every 10 ms", 50);
  }
  std::filesystem::remove(work);
  return 0;
}

}  // namespace
}  // namespace quelmar::purchase

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string path = argc > 1 ? argv[1] : "/tmp/quelmar-purchase-bench.db";
  return quelmar::purchase::Run(path);
}
