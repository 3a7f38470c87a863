// The supplier ledger on 500 suppliers, 20,000 purchases and 200,000 ledger
// rows (purchases, payments against them, manual entries, 2% soft-deleted),
// through a real loopback listener (decoder, permission check, service,
// JSON writer, socket). For 1, 8 and 64 concurrent clients it prints p50,
// p95, p99 and the errors of:
//   - GET /supplier-account, pages of 50 at random page numbers, newest first;
//   - GET /supplier-account of one random supplier (with its balance);
//   - GET /supplier sorted by total_balance, pages of 50;
//   - POST /supplier-account, a payment against a random purchase (the
//     purchase check, the invoice check and the insert in one write
//     transaction).
//
//   ninja -C build supplier_bench && ./build/supplier_bench [database file]
//
// The database is seeded once and kept (default /tmp/quelmar-supplier-bench.db);
// each run works on a copy of it.
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include <fmt/format.h>

#include "bench/bench_server.h"
#include "bench/concurrent_clients.h"
#include "internal/supplier/handlers.h"
#include "internal/supplier_account/handlers.h"
#include "internal/supplier_account/repository.h"
#include "tests/schema/migrations_fixture.h"

namespace quelmar::supplier_account {
namespace {

constexpr int kSuppliers = 500;
constexpr int kPurchases = 20'000;

Status Seed(const std::string& path) {
  QUELMAR_RETURN_IF_ERROR(testing::MigrateUp(path));
  auto db = db::Database::Open(path);
  if (!db.ok()) return db.status();
  auto conn = (*db)->Acquire();
  return conn->get().ExecScript(R"sql(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 501)
INSERT INTO suppliers (id, name, code, email, phone, address, created_at, updated_at)
  SELECT i, 'Supplier ' || i, 'SUP-' || i, 's' || i || '@example.pk', '0300' || i, 'Street ' || (i % 40),
    '2024-01-01 10:00:00+00:00', '2024-01-01 10:00:00+00:00' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
INSERT INTO purchases (id, supplier_id, user_id, type, invoice_reference, invoice_amount, shipping_cost, status, date,
  vat, created_at, updated_at)
  SELECT i, 2 + i % 500, 1, 'purchase', 'INV-' || i, 1000000, 0, 'received',
    strftime('%Y-%m-%d %H:%M:%S+00:00', '2024-01-01', '+' || (i % 700) || ' days', '+' || (i % 86400) || ' seconds'),
    0, '2024-01-01 10:00:00+00:00', '2024-01-01 10:00:00+00:00' FROM n;
-- One purchase row per purchase.
INSERT INTO supplier_accounts (supplier_id, transaction_type, reference_type, reference_id, amount, payment_method,
  description, date, created_at, updated_at)
  SELECT supplier_id, 'purchase', 'purchase', id, invoice_amount, '', '', date, created_at, updated_at FROM purchases;
-- 150,000 payments against the purchases.
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150000)
INSERT INTO supplier_accounts (supplier_id, transaction_type, reference_type, reference_id, amount, payment_method,
  description, date, created_at, updated_at, deleted_at)
  SELECT 2 + (1 + i % 20000) % 500, 'payment', 'purchase', 1 + i % 20000, -(1 + i % 50), 'cash', 'instalment ' || i,
    strftime('%Y-%m-%d %H:%M:%S+00:00', '2024-01-01', '+' || (i % 730) || ' days', '+' || (i % 86400) || ' seconds'),
    '2024-01-01 10:00:00+00:00', '2024-01-01 10:00:00+00:00',
    CASE WHEN i % 50 = 0 THEN '2025-01-01 00:00:00+00:00' END FROM n;
-- 30,000 manual entries on account.
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000)
INSERT INTO supplier_accounts (supplier_id, transaction_type, reference_type, amount, payment_method, description,
  date, created_at, updated_at)
  SELECT 2 + i % 500,
    CASE i % 4 WHEN 0 THEN 'opening_balance' WHEN 1 THEN 'return' WHEN 2 THEN 'adjustment_increase'
      ELSE 'adjustment_decrease' END,
    '', CASE WHEN i % 4 IN (0, 2) THEN 1 ELSE -1 END * (10 + i % 900), '', 'manual ' || i,
    strftime('%Y-%m-%d %H:%M:%S+00:00', '2024-01-01', '+' || (i % 730) || ' days'),
    '2024-01-01 10:00:00+00:00', '2024-01-01 10:00:00+00:00' FROM n;
COMMIT;
)sql");
}

class Server {
 public:
  explicit Server(const std::string& path) : base_(path) {
    if (!EnsureSupplierAccountIndexes(base_.db()).ok()) std::abort();
    suppliers_ = std::make_unique<supplier::Domain>(base_.deps());
    ledger_ = std::make_unique<Domain>(base_.deps());
    httpkit::Router router;
    suppliers_->Mount(router);
    ledger_->Mount(router);
    base_.Listen(router);
  }
  ~Server() { base_.Stop(); }
  int port() const { return base_.port(); }
  const std::string& bearer() const { return base_.bearer(); }

 private:
  bench::BenchServer base_;
  std::unique_ptr<supplier::Domain> suppliers_;
  std::unique_ptr<Domain> ledger_;
};

template <typename Target>
void Gets(Server& server, const char* what, int clients, int per_client, Target target) {
  auto run = bench::RunClients(server.port(), clients, per_client, [&](testing::HttpClient& client, std::mt19937& rng) {
    return client.Get(target(rng), {{"Authorization", server.bearer()}}).status == 200;
  });
  const bench::Figures& f = run.figures;
  std::printf("%-44s %2d clients: %5zu requests  p50 %7.2f ms  p95 %7.2f ms  p99 %7.2f ms  %6.0f/s  errors %d\n", what,
              clients, run.ms.size(), f.p50, f.p95, f.p99, run.PerSecond(), run.errors);
}

void Payments(Server& server, int clients, int per_client) {
  auto run = bench::RunClients(server.port(), clients, per_client, [&](testing::HttpClient& client, std::mt19937& rng) {
    const int64_t purchase = 1 + rng() % kPurchases;
    const std::string body = fmt::format(
        R"({{"supplier_id":{},"transaction_type":"payment","amount":2.5,"reference_type":"purchase",)"
        R"("reference_id":{},"payment_method":"cash","description":"bench"}})",
        2 + purchase % kSuppliers, purchase);
    return client.Post("/supplier-account", body, {{"Authorization", server.bearer()}}).status == 201;
  });
  const bench::Figures& f = run.figures;
  std::printf("%-44s %2d clients: %5zu requests  p50 %7.2f ms  p95 %7.2f ms  p99 %7.2f ms  %6.0f/s  errors %d\n",
              "POST /supplier-account (payment on purchase)", clients, run.ms.size(), f.p50, f.p95, f.p99,
              run.PerSecond(), run.errors);
}

int Run(const std::string& seeded) {
  const auto copy = bench::WorkingCopy(seeded, Seed);
  if (!copy) return 1;
  {
    Server server(*copy);
    const struct {
      int clients, per_client;
    } loads[] = {{1, 200}, {8, 50}, {64, 10}};
    for (const auto& load : loads) {
      Gets(server, "GET /supplier-account page of 50", load.clients, load.per_client, [](std::mt19937& rng) {
        return fmt::format("/supplier-account?page[limit]=50&page[number]={}", 1 + rng() % 100);
      });
    }
    for (const auto& load : loads) {
      Gets(server, "GET /supplier-account of a supplier", load.clients, load.per_client, [](std::mt19937& rng) {
        return fmt::format("/supplier-account?filter[supplier_id]={}&page[limit]=50", 2 + rng() % kSuppliers);
      });
    }
    for (const auto& load : loads) {
      Gets(server, "GET /supplier by total_balance page of 50", load.clients, load.per_client,
           [](std::mt19937& rng) {
             return fmt::format("/supplier?sort[order_by]=total_balance&page[limit]=50&page[number]={}",
                                1 + rng() % 10);
           });
    }
    for (const auto& load : loads) Payments(server, load.clients, load.per_client);
  }
  std::filesystem::remove(*copy);
  return 0;
}

}  // namespace
}  // namespace quelmar::supplier_account

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : "/tmp/quelmar-supplier-bench.db";
  return quelmar::supplier_account::Run(path);
}
