// Sales returns on a catalogue of 100,000 products with 100,000 sales orders
// of 3 lines each (10,000 customers, a credit and a receipt on the ledger
// for every order):
//   - POST /sales-return with 3 lines and a credit reduction over a real
//     loopback listener (decoder, permission check, the order read with its
//     relations and the balance inside the write transaction, the return,
//     its lines, its ledger entry and two tasks), p50/p95/p99 and errors at
//     1, 8 and 64 concurrent clients;
//   - GET /sales-return, a page of 50 with lines and customers, p50/p95.
//
//   ninja -C build return_bench && ./build/return_bench [database file]
//
// The database is seeded once and kept (default /tmp/quelmar-return-bench.db);
// each run works on a copy of it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/customer/accounts/repository.h"
#include "internal/customer/repository.h"
#include "internal/customer/service.h"
#include "internal/httpkit/router.h"
#include "internal/order/repository.h"
#include "internal/order_return/handlers.h"
#include "internal/product/repository.h"
#include "bench/bench_server.h"
#include "bench/concurrent_clients.h"
#include "tests/schema/migrations_fixture.h"
#include "tests/support/http_client.h"

namespace quelmar::order_return {
namespace {

constexpr int kOrders = 100'000;

Status Seed(const std::string& path) {
  QUELMAR_RETURN_IF_ERROR(testing::MigrateUp(path));
  auto db = db::Database::Open(path);
  if (!db.ok()) return db.status();
  auto conn = (*db)->Acquire();
  return conn->get().ExecScript(R"sql(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
INSERT INTO products (id, name, base_price) SELECT i, 'product ' || i, 20 FROM n;
WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
INSERT INTO customers (id, name, email, phone) SELECT i, 'customer ' || i, 'c' || i || '@x.pk', '0300 ' || i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
INSERT INTO sales_orders (id, order_total, total_with_discount, discount, paid_by_customer, customer_id, status,
  payment_status, date, vat_value, user_id, salesperson_id, created_at, updated_at)
  SELECT i, 600, 600, 0, 100, 2 + i % 9999, 'done', 'credit', '2025-03-14 10:00:00+00:00', 0, 1, 1,
    '2025-03-14 10:00:00+00:00', '2025-03-14 10:00:00+00:00' FROM n;
INSERT INTO sales_order_items (order_id, product_id, qty, unit_price, item_discount, cost_price_at_sale)
  SELECT id, 1 + (id * 3) % 100000, 10, 20, 0, 10 FROM sales_orders
  UNION ALL SELECT id, 1 + (id * 3 + 1) % 100000, 10, 20, 0, 10 FROM sales_orders
  UNION ALL SELECT id, 1 + (id * 3 + 2) % 100000, 10, 20, 0, 10 FROM sales_orders;
INSERT INTO sales_order_payments (order_id, amount, payment_method_name, description, user_id, salesperson_id)
  SELECT id, 100, 'cash', '', 1, 1 FROM sales_orders;
INSERT INTO customer_accounts (customer_id, amount, type, order_id, date)
  SELECT customer_id, 500, 'credit', id, '2025-03-14 10:00:00+00:00' FROM sales_orders;
INSERT INTO customer_accounts (customer_id, amount, type, order_id, date)
  SELECT customer_id, 50, 'received', id, '2025-03-15 10:00:00+00:00' FROM sales_orders;
COMMIT;
)sql");
}


// One unit of each of an order's three lines back; orders taken without
// repeats, so no return meets the quantity rule.
std::string ReturnBody(int64_t order) {
  std::string items;
  for (int j = 0; j < 3; ++j) {
    items += fmt::format(R"({}{{"product_id":{},"qty":1,"price":18}})", j ? "," : "", 1 + (order * 3 + j) % 100000);
  }
  return fmt::format(R"({{"order_id":{},"reason":"bench","deduction_amount":2,"credit_reduction_amount":5,)"
                     R"("items":[{}]}})",
                     order, items);
}

class Server {
 public:
  explicit Server(const std::string& path) : base_(path), customers_(base_.db()), ledger_(base_.db()) {
    returns_ = std::make_unique<Domain>(base_.deps(), customers_, ledger_);
    httpkit::Router router;
    returns_->Mount(router);
    base_.Listen(router);
  }
  ~Server() { base_.Stop(); }
  int port() const { return base_.port(); }
  const std::string& bearer() const { return base_.bearer(); }

 private:
  bench::BenchServer base_;
  customer::CustomerReaderService customers_;
  customer::accounts::CustomerAccountsWriter ledger_;
  std::unique_ptr<Domain> returns_;
};

void Load(Server& server, int clients, int per_client, std::atomic<int64_t>& next_order) {
  auto run = bench::RunClients(server.port(), clients, per_client, [&](testing::HttpClient& client, std::mt19937&) {
    std::string body = ReturnBody(next_order.fetch_add(7919) % kOrders + 1);
    return client.Post("/sales-return", body, {{"Authorization", server.bearer()}}).status == 201;
  });
  const bench::Figures& f = run.figures;
  std::printf("POST /sales-return (3 lines) %2d clients: %5zu returns  p50 %6.2f ms  p95 %6.2f ms  p99 %6.2f ms  "
              "%6.0f returns/s  errors %d\n",
              clients, run.ms.size(), f.p50, f.p95, f.p99, run.PerSecond(), run.errors);
}

void List(Server& server, int clients, int per_client) {
  auto run = bench::RunClients(server.port(), clients, per_client, [&](testing::HttpClient& client, std::mt19937& rng) {
    std::string target = fmt::format("/sales-return?page[limit]=50&page[number]={}", 1 + rng() % 20);
    return client.Get(target, {{"Authorization", server.bearer()}}).status == 200;
  });
  const bench::Figures& f = run.figures;
  std::printf("GET /sales-return page of 50 %2d clients: %5zu pages  p50 %6.2f ms  p95 %6.2f ms  p99 %6.2f ms  "
              "errors %d\n",
              clients, run.ms.size(), f.p50, f.p95, f.p99, run.errors);
}

int Run(const std::string& seeded) {
  const auto copy = bench::WorkingCopy(seeded, Seed);
  if (!copy) return 1;
  const std::string& work = *copy;
  {
    Server server(work);
    std::atomic<int64_t> next_order{1};
    Load(server, 1, 500, next_order);
    Load(server, 8, 250, next_order);
    Load(server, 64, 50, next_order);
    List(server, 1, 200);
    List(server, 64, 20);
  }
  std::filesystem::remove(work);
  return 0;
}

}  // namespace
}  // namespace quelmar::order_return

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : "/tmp/quelmar-return-bench.db";
  return quelmar::order_return::Run(path);
}
