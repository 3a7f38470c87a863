// Expenses on 100,000 rows over two years (2023 and 2024) in 20 categories,
// five users, through a real listener on loopback (decoder, permission
// check, the count and sum of every match and the page with its users and
// categories, the JSON or CSV writer, the socket):
//   - GET /expense, pages of 50: the default order (newest first), sorted by
//     amount, with a search text (words, and digits), and within one month;
//     p50/p95/p99 and errors at 1, 8 and 64 concurrent clients;
//   - GET /expense/download of every row: time, file size and the process's
//     peak memory growth, for 1 and 8 concurrent downloads.
//
//   ninja -C build expense_bench && ./build/expense_bench [database file]
//
// The database is seeded once and kept (default /tmp/quelmar-expense-bench.db);
// each run works on a copy of it.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>

#include "bench/bench_server.h"
#include "bench/concurrent_clients.h"
#include "internal/expense/handlers.h"
#include "tests/schema/migrations_fixture.h"

namespace quelmar::expense {
namespace {

Status Seed(const std::string& path) {
  QUELMAR_RETURN_IF_ERROR(testing::MigrateUp(path));
  auto db = db::Database::Open(path);
  if (!db.ok()) return db.status();
  auto conn = (*db)->Acquire();
  if (!conn.ok()) return conn.status();
  return conn->get().ExecScript(R"sql(
BEGIN;
INSERT INTO users (id, username, password, full_name) VALUES
  (2, 'sara', '', 'Sara Khan'), (3, 'ali', '', 'Ali Raza'), (4, 'hina', '', 'Hina Shah'), (5, 'omar', '', 'Omar Butt');
WITH RECURSIVE n(i) AS (SELECT 9 UNION ALL SELECT i + 1 FROM n WHERE i < 20)
INSERT INTO expense_categories (id, name, priority) SELECT i, 'Category ' || i, 10 + i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
INSERT INTO expenses (id, user_id, category_id, amount, type, note, date, created_at, updated_at)
  SELECT i, 1 + i % 5, 1 + i % 20, 1 + ((i * 7919) % 500000) / 100.0,
    (SELECT name FROM expense_categories WHERE id = 1 + i % 20),
    CASE i % 4 WHEN 0 THEN 'fuel for the van, trip ' || (i % 97) WHEN 1 THEN 'office tea and milk'
      WHEN 2 THEN 'repair of shelf ' || (i % 31) ELSE 'electricity bill' END,
    strftime('%Y-%m-%d %H:%M:%S', '2023-01-01', '+' || (i * 631 % 730) || ' days',
             '+' || (i * 7 % 86400) || ' seconds') || '+00:00',
    '2025-01-01 10:00:00+00:00', '2025-01-01 10:00:00+00:00'
  FROM n;
COMMIT;
)sql");
}

class Server {
 public:
  explicit Server(const std::string& path) : base_(path) {
    domain_ = std::make_unique<Domain>(base_.deps());
    if (!app::CreateIndexes(base_.db(), {domain_->DeclaredIndexes()}).empty()) std::abort();
    httpkit::Router router;
    domain_->Mount(router);
    base_.Listen(router);
  }
  ~Server() { base_.Stop(); }
  int port() const { return base_.port(); }
  const std::string& bearer() const { return base_.bearer(); }

 private:
  bench::BenchServer base_;
  std::unique_ptr<Domain> domain_;
};

// The CPU time this process has used (server and clients), in milliseconds:
// on a machine shared with other work, the cost of a page apart from the
// wait for a core.
double CpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

template <typename Target>
void List(Server& server, const char* what, int clients, int per_client, Target target) {
  const double cpu_before = CpuMs();
  auto run = bench::RunClients(server.port(), clients, per_client, [&](testing::HttpClient& client, std::mt19937& rng) {
    return client.Get(target(rng), {{"Authorization", server.bearer()}}).status == 200;
  });
  const bench::Figures& f = run.figures;
  std::printf("GET /expense %-14s %2d clients: %4zu pages  p50 %7.2f ms  p95 %7.2f ms  p99 %7.2f ms  errors %d"
              "  cpu %5.1f ms/page\n",
              what, clients, run.ms.size(), f.p50, f.p95, f.p99, run.errors,
              (CpuMs() - cpu_before) / double(run.ms.size()));
  std::fflush(stdout);
}

// The process's resident-set peak in KiB, and a reset of it (Linux).
long StatusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return -1;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void Download(Server& server, int clients) {
  const long rss_before = StatusKiB("VmRSS:");
  ResetPeak();
  std::atomic<size_t> bytes{0};
  auto run = bench::RunClients(server.port(), clients, 1, [&](testing::HttpClient& client, std::mt19937&) {
    auto r = client.Get("/expense/download", {{"Authorization", server.bearer()}});
    bytes += r.body.size();
    return r.status == 200;
  });
  std::printf("GET /expense/download %2d clients: p50 %7.1f ms  max %7.1f ms  file %.1f MiB  errors %d;"
              " peak memory %.1f MiB above the %.1f MiB resident before\n",
              clients, run.figures.p50, *std::max_element(run.ms.begin(), run.ms.end()),
              double(bytes.load()) / clients / 1048576.0, run.errors,
              double(StatusKiB("VmHWM:") - rss_before) / 1024.0, double(rss_before) / 1024.0);
  std::fflush(stdout);
}

int Run(const std::string& seeded) {
  const auto copy = bench::WorkingCopy(seeded, Seed);
  if (!copy) return 1;
  {
    Server server(*copy);
    auto newest = [](std::mt19937& rng) {
      return fmt::format("/expense?page[limit]=50&page[number]={}", 1 + rng() % 100);
    };
    auto by_amount = [](std::mt19937& rng) {
      return fmt::format("/expense?page[limit]=50&page[number]={}&sort[order_by]=amount&sort[direction]={}",
                         1 + rng() % 20, rng() % 2 ? "asc" : "desc");
    };
    // Words are compared with the type and the note; digits also with every
    // amount's text, over all rows when they are rare.
    auto words = [](std::mt19937& rng) {
      static const char* kTexts[] = {"tea", "shelf%2013", "van", "bill"};
      return fmt::format("/expense?page[limit]=50&filter[search]={}", kTexts[rng() % 4]);
    };
    auto digits = [](std::mt19937& rng) {
      static const char* kTexts[] = {"4711", "250", "99", "1234"};
      return fmt::format("/expense?page[limit]=50&filter[search]={}", kTexts[rng() % 4]);
    };
    auto month = [](std::mt19937& rng) {
      const int m = 1 + int(rng() % 24);
      const int year = 2023 + (m - 1) / 12, mon = 1 + (m - 1) % 12;
      return fmt::format("/expense?page[limit]=50&filter[date_from]={:04d}-{:02d}-01T00:00:00Z"
                         "&filter[date_to]={:04d}-{:02d}-28T00:00:00Z",
                         year, mon, year, mon);
    };
    List(server, "warm", 1, 5, newest);
    struct Level {
      int clients, per_client;
    };
    for (Level l : {Level{1, 200}, Level{8, 50}, Level{64, 10}}) List(server, "newest first", l.clients, l.per_client, newest);
    for (Level l : {Level{1, 100}, Level{8, 25}, Level{64, 5}}) List(server, "by amount", l.clients, l.per_client, by_amount);
    for (Level l : {Level{1, 100}, Level{8, 25}, Level{64, 5}}) List(server, "search words", l.clients, l.per_client, words);
    for (Level l : {Level{1, 100}, Level{8, 25}, Level{64, 5}}) List(server, "search digits", l.clients, l.per_client, digits);
    for (Level l : {Level{1, 100}, Level{8, 25}, Level{64, 5}}) List(server, "one month", l.clients, l.per_client, month);
    Download(server, 1);
    Download(server, 8);
  }
  std::filesystem::remove(*copy);
  return 0;
}

}  // namespace
}  // namespace quelmar::expense

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : "/tmp/quelmar-expense-bench.db";
  return quelmar::expense::Run(path);
}
