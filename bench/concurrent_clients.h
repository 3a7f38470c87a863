// Closed-loop clients for the benchmarks that drive a real listener: each of
// `clients` threads sends `per_client` requests one after another on its own
// connection, and every request's time is kept, with the processor time the
// server spent meanwhile (the process's, less the clients' own threads').
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "tests/support/http_client.h"

namespace quelmar::bench {

struct Figures {
  double p50 = 0, p95 = 0, p99 = 0;
};

inline Figures Percentiles(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
  return {at(0.50), at(0.95), at(0.99)};
}

// Processor time of the whole process, and of the calling thread, in seconds.
inline double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}
inline double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct ClientsRun {
  std::vector<double> ms;  // every request, in milliseconds
  int errors = 0;
  double seconds = 0;  // wall time of the whole run
  double server_cpu = 0;  // processor seconds the rest of the process used meanwhile
  Figures figures;
  double PerSecond() const { return double(ms.size()) / seconds; }
  double ServerCores() const { return server_cpu / seconds; }
};

// `clients` threads, each making its own step with `make(client_number)`
// on its own thread and then calling it `per_client` times; a step answers
// whether it went as expected.
template <typename MakeStep>
ClientsRun RunThreads(int clients, int per_client, MakeStep make) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::vector<double>> ms(clients);
  std::atomic<int> errors{0};
  std::vector<double> client_cpu(clients);
  std::vector<std::thread> threads;
  const double cpu_before = ProcessCpuSeconds();
  const auto start = Clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      const double own_before = ThreadCpuSeconds();
      {
        auto step = make(c);
        for (int i = 0; i < per_client; ++i) {
          const auto t0 = Clock::now();
          const bool ok = step();
          ms[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
          if (!ok) ++errors;
        }
      }
      client_cpu[c] = ThreadCpuSeconds() - own_before;
    });
  }
  for (auto& t : threads) t.join();
  ClientsRun run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.server_cpu = ProcessCpuSeconds() - cpu_before;
  for (double c : client_cpu) run.server_cpu -= c;
  for (auto& v : ms) run.ms.insert(run.ms.end(), v.begin(), v.end());
  run.errors = errors.load();
  run.figures = Percentiles(run.ms);
  return run;
}

// `send(client, rng)` sends one request and answers whether it got the
// expected status; `rng` is the client's own, seeded by its number.
template <typename Send>
ClientsRun RunClients(int port, int clients, int per_client, Send send) {
  return RunThreads(clients, per_client, [&](int c) {
    return [&send, client = std::make_shared<testing::HttpClient>(port), rng = std::mt19937(c + 1)]() mutable {
      return send(*client, rng);
    };
  });
}

}  // namespace quelmar::bench
