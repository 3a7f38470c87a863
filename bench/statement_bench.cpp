// Supplier statements of one supplier with 10,000 ledger rows (a third of
// them purchases with invoice references, a fifth of the descriptions in
// Arabic), beside the 200,000 rows of the mixed load run's seed
// (bench/supplier_seed.sql), through a real loopback listener: GET
// /supplier-account/download as CSV and as PDF at 1, 8 and 64 concurrent
// clients, each run printing p50, p95, p99, the errors (and how many of
// them had no whole answer within the client's 30 s read limit) and the
// processor time a request took (server and client); then the PDF's size
// and pages, and the process's peak memory after each format.
//
//   ninja -C build statement_bench && ./build/statement_bench [database file]
//
// The database is seeded once and kept (default /tmp/quelmar-statement-bench.db).
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "bench/bench_server.h"
#include "internal/app/domain.h"
#include "bench/concurrent_clients.h"
#include "internal/supplier_account/handlers.h"
#include "internal/supplier_account/repository.h"
#include "tests/schema/migrations_fixture.h"

namespace quelmar::supplier_account {
namespace {

constexpr int kSupplier = 202;
constexpr int kRows = 10'000;

Status Seed(const std::string& path) {
  QUELMAR_RETURN_IF_ERROR(testing::MigrateUp(path));
  std::ifstream file(QUELMAR_SOURCE_DIR "/bench/supplier_seed.sql");
  if (!file) return Status::Error("cannot read bench/supplier_seed.sql");
  std::stringstream sql;
  sql << file.rdbuf();
  // Supplier 202: 3,334 purchases (ids from 10,001) and their ledger rows,
  // then payments and manual entries, one row a day back from 2025.
  sql << fmt::format(
      "BEGIN;"
      "INSERT INTO suppliers (id, name, code, phone) VALUES ({0}, 'Al-Noor Traders Ltd.', 'ANT-202', '0300-1234567');"
      "WITH RECURSIVE seq(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM seq WHERE i + 1 < {1})"
      " INSERT INTO purchases (id, supplier_id, user_id, type, invoice_reference, invoice_amount, shipping_cost,"
      " status, date, vat) SELECT 10001 + i / 3, {0}, 1, 'purchase', 'INV-2025-' || (10001 + i / 3), 2500 + i % 700,"
      " 0, 'received', strftime('%Y-%m-%d 10:00:00+00:00', '2025-01-01', '-' || i || ' days'), 0"
      " FROM seq WHERE i % 3 = 0;"
      "WITH RECURSIVE seq(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM seq WHERE i + 1 < {1})"
      " INSERT INTO supplier_accounts (supplier_id, transaction_type, reference_type, reference_id, amount,"
      " payment_method, description, date)"
      " SELECT {0}, CASE i % 3 WHEN 0 THEN 'purchase' WHEN 1 THEN 'payment' ELSE"
      " CASE i % 2 WHEN 0 THEN 'return' ELSE 'adjustment_increase' END END,"
      " CASE WHEN i % 3 < 2 THEN 'purchase' ELSE '' END, CASE WHEN i % 3 < 2 THEN 10001 + i / 3 END,"
      " CASE i % 3 WHEN 0 THEN 2500 + i % 700 WHEN 1 THEN -(1000 + i % 500) ELSE"
      " CASE i % 2 WHEN 0 THEN -(50 + i % 90) ELSE 20 + i % 30 END END,"
      " CASE WHEN i % 3 = 1 THEN 'cash' ELSE '' END,"
      " CASE WHEN i % 5 = 0 THEN '\u062f\u0641\u0639\u0629 \u0644\u0641\u0627\u062a\u0648\u0631\u0629 "
      "\u0631\u0642\u0645 ' || i"
      " ELSE 'Delivery of stock for the shop, batch ' || i END,"
      " strftime('%Y-%m-%d 10:00:00+00:00', '2025-01-01', '-' || (i / 3) || ' days') FROM seq;"
      "COMMIT;",
      kSupplier, kRows);
  auto db = db::Database::Open(path);
  if (!db.ok()) return db.status();
  auto conn = (*db)->Acquire();
  if (!conn.ok()) return conn.status();
  return conn->get().ExecScript(sql.str());
}

// The process's processor time so far (server and clients), in seconds:
// on a shared machine it tells the work apart from the waiting.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long PeakMemoryMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

class Server {
 public:
  explicit Server(const std::string& path) : base_(path) {
    if (!app::CreateIndexes(base_.db(), {{"supplier ledger", SupplierAccountIndexes()}}).empty()) std::abort();
    ledger_ = std::make_unique<Domain>(base_.deps());
    httpkit::Router router;
    ledger_->Mount(router);
    base_.Listen(router);
  }
  ~Server() { base_.Stop(); }
  int port() const { return base_.port(); }
  const std::string& bearer() const { return base_.bearer(); }

 private:
  bench::BenchServer base_;
  std::unique_ptr<Domain> ledger_;
};

void Downloads(Server& server, const char* format, int clients, int per_client, size_t* bytes, std::string* sample) {
  const std::string target =
      fmt::format("/supplier-account/download?filter[supplier_id]={}&format={}", kSupplier, format);
  const double cpu = CpuSeconds();
  std::mutex mu;
  std::atomic<int> unanswered{0};  // no whole answer within the client's 30 s read limit
  auto run = bench::RunClients(server.port(), clients, per_client, [&](testing::HttpClient& client, std::mt19937&) {
    auto r = client.Get(target, {{"Authorization", server.bearer()}});
    if (r.status == 0) ++unanswered;
    if (r.status != 200) return false;
    std::lock_guard lock(mu);
    *bytes = r.body.size();
    if (sample->empty()) *sample = std::move(r.body);
    return true;
  });
  const bench::Figures& f = run.figures;
  std::printf(
      "GET /supplier-account/download %s %2d clients: %4zu requests  p50 %8.1f ms  p95 %8.1f ms  p99 %8.1f ms"
      "  errors %d (%d unanswered in 30 s)  cpu %.0f ms a request\n",
      format, clients, run.ms.size(), f.p50, f.p95, f.p99, run.errors, unanswered.load(),
      (CpuSeconds() - cpu) * 1000 / double(run.ms.size()));
}

// The page count of a PDF from its page tree's root.
int PdfPages(const std::string& pdf) {
  std::smatch m;
  int pages = 0;
  const std::regex count(R"(/Type\s*/Pages[^>]*?/Count\s+(\d+))");
  for (auto it = pdf.cbegin(); std::regex_search(it, pdf.cend(), m, count); it = m.suffix().first) {
    pages = std::max(pages, std::stoi(m[1]));
  }
  return pages;
}

int Run(const std::string& seeded) {
  const auto copy = bench::WorkingCopy(seeded, Seed);
  if (!copy) return 1;
  {
    Server server(*copy);
    const struct {
      int clients, per_client;
    } csv_loads[] = {{1, 30}, {8, 10}, {64, 3}}, pdf_loads[] = {{1, 10}, {8, 3}, {64, 1}};
    size_t bytes = 0;
    std::string sample;
    for (const auto& load : csv_loads) Downloads(server, "csv", load.clients, load.per_client, &bytes, &sample);
    std::printf("CSV: %zu bytes; peak memory so far %ld MiB\n", bytes, PeakMemoryMiB());
    sample.clear();
    for (const auto& load : pdf_loads) Downloads(server, "pdf", load.clients, load.per_client, &bytes, &sample);
    std::printf("PDF: %zu bytes, %d pages; peak memory so far %ld MiB\n", bytes, PdfPages(sample), PeakMemoryMiB());
  }
  std::filesystem::remove(*copy);
  return 0;
}

}  // namespace
}  // namespace quelmar::supplier_account

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : "/tmp/quelmar-statement-bench.db";
  return quelmar::supplier_account::Run(path);
}
