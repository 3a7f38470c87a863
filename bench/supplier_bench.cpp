// The supplier ledger on 200 suppliers, 5,000 purchases and 200,000 ledger
// rows (purchases, payments against them, manual entries; the seed of the
// mixed load run, bench/supplier_seed.sql),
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
#include <fstream>
#include <sstream>
#include <random>
#include <string>

#include <fmt/format.h>

#include "internal/app/domain.h"
#include "bench/bench_server.h"
#include "bench/concurrent_clients.h"
#include "internal/supplier/handlers.h"
#include "internal/supplier_account/handlers.h"
#include "internal/supplier_account/repository.h"
#include "tests/schema/migrations_fixture.h"

namespace quelmar::supplier_account {
namespace {

// The seed of the mixed load run (bench/supplier_seed.sql): suppliers 2 to
// 201, purchases 1 to 5,000 (25 per supplier, in order), 200,000 ledger rows.
constexpr int kSuppliers = 200;
constexpr int kPurchases = 5'000;
int64_t SupplierOf(int64_t purchase) { return 2 + (purchase - 1) / 25; }

Status Seed(const std::string& path) {
  QUELMAR_RETURN_IF_ERROR(testing::MigrateUp(path));
  std::ifstream file(QUELMAR_SOURCE_DIR "/bench/supplier_seed.sql");
  if (!file) return Status::Error("cannot read bench/supplier_seed.sql");
  std::stringstream sql;
  sql << file.rdbuf();
  auto db = db::Database::Open(path);
  if (!db.ok()) return db.status();
  auto conn = (*db)->Acquire();
  if (!conn.ok()) return conn.status();
  return conn->get().ExecScript(sql.str());
}

class Server {
 public:
  explicit Server(const std::string& path) : base_(path) {
    if (!app::CreateIndexes(base_.db(), {{"supplier ledger", SupplierAccountIndexes()}}).empty()) std::abort();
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
        SupplierOf(purchase), purchase);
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
                                1 + rng() % 4);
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
