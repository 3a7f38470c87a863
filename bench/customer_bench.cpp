// Customer list and download timings on 100,000 customers and 1,000,000
// ledger rows, through a real listener on loopback (decoder, permission
// check, service, JSON or CSV writer, socket).
//
//   ninja -C build benchmarks && ./build/customer_bench [database file]
//
// The database is seeded once (some seconds) and kept at the given path
// (default /tmp/quelmar-customer-bench.db) for later runs; the server's
// speed indexes are created as at server start. For 1, 8 and 64 concurrent
// clients on kept connections it prints p50, p95, p99 and the errors of
// GET /customer, pages of 50 at random page numbers, sorted by balance
// (descending) and by id (the default order); then GET /customer/download
// of every customer: time, file size and the process's peak memory growth,
// for 1 and 64 concurrent downloads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/app/domain.h"
#include "internal/auth/enforcer.h"
#include "internal/auth/jwt.h"
#include "internal/auth/permission.h"
#include "internal/auth/repository.h"
#include "internal/customer/handlers.h"
#include "internal/customer/repository.h"
#include "internal/httpkit/listener.h"
#include "internal/httpkit/logger.h"
#include "internal/httpkit/router.h"
#include "tests/schema/migrations_fixture.h"

namespace quelmar::customer {
namespace {

// Fills a database with a repeatable mix of rows, then times list and download requests against a
// listener in the same process. Main seeds only when the file is missing, creates the indexes,
// starts the listener and calls Load for each level of concurrency. Load gives each thread its own
// Client and random generator, then merges their times into a Run that Print reduces to
// percentiles. The only state the client threads both write and share is a pair of atomic
// counters. As clients and server are one process, the memory figures cover both.
constexpr int kCustomers = 100'000;
constexpr int kLedgerRows = 1'000'000;
// Customers 2 .. kWithRows + 1 have ledger rows; the rest (and the walk-in
// customer) have none.
constexpr int kWithRows = 90'000;

Status Seed(db::Database& db) {
  // A fixed seed and a fixed order of draws keep the data repeatable, so an added or moved draw
  // changes every ledger row after it. Existing files keep their old rows until they are deleted
  // and seeded again.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> cents(100, 500'000);
  std::uniform_int_distribution<int> customer(2, kWithRows + 1);
  std::uniform_int_distribution<int> kind(0, 9);
  return db.WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) -> Status {
    for (int i = 0; i < kCustomers; ++i) {
      QUELMAR_RETURN_IF_ERROR(
          tx.Insert("INSERT INTO customers (name, email, phone, address, created_at, updated_at)"
                    " VALUES (?, ?, ?, ?, '2024-01-01 10:00:00+00:00', '2024-01-01 10:00:00+00:00')",
                    {fmt::format("Customer {}", i), i % 3 == 0 ? db::Value() : db::Value(fmt::format("c{}@example.com", i)),
                     fmt::format("03{:09}", i), fmt::format("House {}, Street {}, Karachi", i % 500, i % 97)})
              .status());
    }
    for (int i = 0; i < kLedgerRows; ++i) {
      // Draws run from 0 to 9 and 0 to 6 count as credit, so about 70% of the rows are credits.
      // The braced list below is evaluated left to right, so the customer is drawn before the
      // amount. Amounts run from 1.00 to 5000.00, and three rows in a row share an order number:
      // rows 0 to 2 get 1, row 3 gets 2.
      const bool credit = kind(rng) < 7;
      QUELMAR_RETURN_IF_ERROR(
          tx.Insert("INSERT INTO customer_accounts (customer_id, amount, type, order_id, date, created_at, updated_at)"
                    " VALUES (?, ?, ?, ?, '2024-05-01 10:00:00+00:00', '2024-05-01 10:00:00+00:00',"
                    " '2024-05-01 10:00:00+00:00')",
                    {customer(rng), cents(rng) / 100.0, credit ? "credit" : "received", i / 3 + 1})
              .status());
    }
    return Status::OK();
  });
}

// One kept connection; reconnects when the server ends it.
class Client {
 public:
  Client(int port, std::string bearer) : port_(port), bearer_(std::move(bearer)) {}
  ~Client() { Close(); }

  // The status and the body's length; status 0 when the exchange failed.
  std::pair<int, size_t> Get(const std::string& target) {
    // A kept connection may turn out to be closed only when it is used, so a failed send or read
    // drops it and the request goes out once more on a new one. Repeating is acceptable because
    // these are GETs. A failed connect gives up at once. The caller's timing covers both attempts.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0 && !Connect()) return {0, 0};
      std::string request = "GET " + target + " HTTP/1.1\r\nHost: bench\r\nAuthorization: " + bearer_ + "\r\n\r\n";
      // A short send counts as a failure too, since the rest of the request is not sent
      // separately.
      if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
        Close();
        continue;
      }
      auto answer = Read();
      if (answer.first == 0) {
        Close();
        continue;
      }
      return answer;
    }
    return {0, 0};
  }

 private:
  // Call only while fd_ is negative, because the old descriptor is overwritten without being
  // closed. If no socket can be made, fd_ is -1, connect fails on it and the result is false.
  bool Connect() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      Close();
      return false;
    }
    return true;
  }
  // Can be called repeatedly. The buffer is cleared with the descriptor so that leftover bytes of
  // a broken answer are not read as the start of the next connection's first answer.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
  }
  bool Fill() {
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
    // Zero means the server closed the connection and a negative value means an error; both end
    // the current read.
    if (n <= 0) return false;
    buffer_.append(chunk, size_t(n));
    return true;
  }
  // Reads one answer framed by its Content-Length; without that header the body counts as empty.
  // The whole body gathers in buffer_ before it is dropped, so a download occupies its full size
  // in each client. Status 0 tells Get that the connection ended early.
  std::pair<int, size_t> Read() {
    size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return {0, 0};
    }
    std::string head = buffer_.substr(0, head_end);
    // Header names are case-insensitive, so the search uses a lowered copy. Lowering keeps the
    // length, so positions found in it also hold in head.
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    // In "HTTP/1.1 200 OK" the first space is at index 8, so parsing starts at index 9 and stops
    // after 200.
    int status = std::atoi(head.c_str() + head.find(' ') + 1);
    size_t length = 0;
    // 15 is the length of "content-length:"; stoul skips the blank after it and stops at the end
    // of the digits.
    if (size_t at = lower.find("content-length:"); at != std::string::npos) length = std::stoul(head.substr(at + 15));
    const bool closing = lower.find("connection: close") != std::string::npos;
    // The 4 is the blank line that ends the head. Part of the body has often arrived with the
    // head, so only the missing bytes are awaited.
    while (buffer_.size() < head_end + 4 + length) {
      if (!Fill()) return {0, 0};
    }
    buffer_.erase(0, head_end + 4 + length);
    // Closing here, once the answer is complete, makes the next Get connect afresh instead of
    // spending its first attempt on a dead connection.
    if (closing) Close();
    return {status, length};
  }

  int port_;
  std::string bearer_;
  int fd_ = -1;
  std::string buffer_;
};

// The merged result of one Load. The times are grouped by client, not in order of sending, and
// include failed requests; bytes adds up body lengths without the heads.
struct Run {
  std::vector<double> ms;
  int errors = 0;
  double wall_s = 0;
  size_t bytes = 0;
};

// Takes a copy because it sorts. The rank is rounded to the nearest index: for 60 times and p
// 0.95, 0.95 * 59 + 0.5 = 56.55 gives index 56, the 57th smallest. With p 1.0 it is the maximum,
// and a single time answers every p.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// `clients` threads, each on its own connection, `per_client` requests
// each; `target(rng)` picks each request's path.
template <typename Target>
Run Load(int port, const std::string& bearer, int clients, int per_client, Target target) {
  Run run;
  // Sized before the threads start and never resized, so each thread can append to its own inner
  // vector without a lock.
  std::vector<std::vector<double>> times(static_cast<size_t>(clients));
  std::atomic<int> errors{0};
  std::atomic<size_t> bytes{0};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    // All threads call the same target object at once, so it must keep no changing state beyond
    // the generator it is handed.
    threads.emplace_back([&, c] {
      // Seeding by client number gives each client its own sequence of pages, the same in every
      // run.
      std::mt19937 rng(uint32_t(c) * 7919u + 1u);
      // The connection is opened by the first Get, so each client's first time includes
      // connecting. At 64 clients with 4 requests each, that is a quarter of the times.
      Client client(port, bearer);
      for (int i = 0; i < per_client; ++i) {
        std::string path = target(rng);
        // The clock starts after the path is built, which keeps formatting out of the figure.
        auto t0 = std::chrono::steady_clock::now();
        auto [status, length] = client.Get(path);
        auto t1 = std::chrono::steady_clock::now();
        if (status != 200) ++errors;
        bytes += length;
        times[size_t(c)].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      }
    });
  }
  // The times may be read only after every thread has been joined.
  for (auto& t : threads) t.join();
  run.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (auto& t : times) run.ms.insert(run.ms.end(), t.begin(), t.end());
  run.errors = errors;
  run.bytes = bytes;
  return run;
}

void Print(const std::string& what, int clients, const Run& r) {
  std::printf("%-34s clients %2d  n %4zu  p50 %8.2f ms  p95 %8.2f ms  p99 %8.2f ms  max %8.2f ms  errors %d  %.1f req/s\n",
              what.c_str(), clients, r.ms.size(), Percentile(r.ms, 0.5), Percentile(r.ms, 0.95), Percentile(r.ms, 0.99),
              Percentile(r.ms, 1.0), r.errors, double(r.ms.size()) / r.wall_s);
  std::fflush(stdout);
}

// The process's resident-set peak in KiB, and a reset of it (Linux).
long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The value follows the 6 characters of the label; stol skips the padding and stops before the
    // unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}
// The temporary stream is flushed and closed at the end of the statement, so the reset has been
// written when this returns.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
long RssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Set-up failures return 1. Failed requests only show in the printed error counts and leave the
// exit code at 0.
int Main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "/tmp/quelmar-customer-bench.db";
  if (!std::filesystem::exists(path)) {
    std::printf("seeding %s ...\n", path.c_str());
    auto t0 = std::chrono::steady_clock::now();
    if (Status st = testing::MigrateUp(path); !st.ok()) return std::printf("%s\n", st.message().c_str()), 1;
    auto db = db::Database::Open(path);
    if (!db.ok()) return 1;
    if (Status st = Seed(**db); !st.ok()) return std::printf("%s\n", st.message().c_str()), 1;
    std::printf("seeded in %.1f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  auto db = db::Database::Open(path, {.log_level = db::LogLevel::kSilent, .clock = nullptr, .max_connections = 16});
  if (!db.ok()) return 1;
  auto t_index = std::chrono::steady_clock::now();
  if (auto failed = app::CreateIndexes(**db, {{"customer", CustomerIndexes()}}); !failed.empty()) {
    return std::printf("%s\n", failed.front().message().c_str()), 1;
  }
  std::printf("indexes ready in %.2f s (created on the first start only)\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t_index).count());

  // The objects from here to the listener are used by the running server and must outlive it.
  // Locals are destroyed in reverse order, so the listener goes first and the database last.
  auth::PermissionRepository catalogue(**db);
  auto permissions = auth::NewPermissionManager(auth::NewEnforcerFromBuiltInModel(**db).value(), catalogue);
  auth::TokenManager tokens("bench-secret");
  taskqueue::Queue queue(**db);
  auto logger = std::make_shared<httpkit::KeyValueLogger>([](std::string_view) {});  // no log cost in the figures
  app::Deps deps{logger, **db, queue, tokens, *permissions};
  Domain customers(deps);
  httpkit::Router router;
  customers.Mount(router);
  httpkit::HttpListener listener(router.AsHandler());
  // Port 0 lets the system choose a free port, so the real number is read back after binding.
  if (Status st = listener.Bind("127.0.0.1", 0); !st.ok()) return std::printf("%s\n", st.message().c_str()), 1;
  listener.Start();
  const int port = listener.port();
  // All clients share this one token, so the whole run has to fit within its hour.
  const std::string bearer = "Bearer " + tokens.Generate({1, "admin"}, std::chrono::hours(1)).value();

  // Warm the page cache and the prepared statements.
  Load(port, bearer, 1, 3, [](std::mt19937&) { return std::string("/customer?sort[order_by]=balance"); });

  // Pages 1 to 200 of 50 reach the first 10,000 customers in balance order.
  auto by_balance = [](std::mt19937& rng) {
    return fmt::format("/customer?page[limit]=50&page[number]={}&sort[order_by]=balance&sort[direction]=desc",
                       std::uniform_int_distribution<int>(1, 200)(rng));
  };
  // Pages 1 to 2000 of 50 span 100,000 customers, so deep pages are as likely as early ones.
  auto by_id = [](std::mt19937& rng) {
    return fmt::format("/customer?page[limit]=50&page[number]={}", std::uniform_int_distribution<int>(1, 2000)(rng));
  };
  struct Level {
    int clients;
    int per_client;
  };
  // Requests per client fall as clients rise, which bounds the run while the totals still grow:
  // 60, 160 and 256 here, and 300, 1200 and 1920 below.
  for (Level level : {Level{1, 60}, Level{8, 20}, Level{64, 4}}) {
    Print("GET /customer by balance desc", level.clients, Load(port, bearer, level.clients, level.per_client, by_balance));
  }
  for (Level level : {Level{1, 300}, Level{8, 150}, Level{64, 30}}) {
    Print("GET /customer by id", level.clients, Load(port, bearer, level.clients, level.per_client, by_id));
  }

  for (int clients : {1, 64}) {
    const long rss_before = RssKiB();
    // Without this reset just before the load, the peak could still be that of an earlier, larger
    // load.
    ResetPeak();
    Run r = Load(port, bearer, clients, 1, [](std::mt19937&) { return std::string("/customer/download"); });
    Print("GET /customer/download", clients, r);
    // Each client downloads once, so bytes divided by clients is the size of one file. The peak
    // also holds the copies that the clients buffer.
    std::printf("  file %.1f MiB each; peak memory %.1f MiB above the %.1f MiB resident before\n",
                double(r.bytes) / double(clients) / 1048576.0, double(PeakKiB() - rss_before) / 1024.0,
                double(rss_before) / 1024.0);
  }
  listener.Shutdown(std::chrono::seconds(5)).IgnoreError();
  return 0;
}

}  // namespace
}  // namespace quelmar::customer

int main(int argc, char** argv) { return quelmar::customer::Main(argc, argv); }
