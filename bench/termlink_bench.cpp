// The clock client against the fake clock on loopback, by 1, 8 and 64
// clients at once, each with a session of its own.
//
// BM_Session: Connect (1000, answered 2005, then the comm key 1102) and
// Disconnect (1001); the time of one whole session.
//
// BM_ReadLog: GetAllScannedEvents of 50,000 records (a data set of
// 2,000,004 bytes) in blocks: 31 over TCP, 123 over UDP (the clock sends
// each block as a size, data packets of 1024 bytes and an end). The time of
// the read, and the most heap any one client held during it (counted per
// thread: the data set, the blocks and the 50,000 events).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "bench/concurrent_clients.h"
#include "internal/termlink/zk.h"
#include "tests/support/fake_time_clock.h"

// Heap bytes allocated and not yet freed by this thread, and their peak.
namespace {
thread_local int64_t t_live = 0;
thread_local int64_t t_peak = 0;
}  // namespace

// The replacements below pair malloc with free themselves.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  t_live += int64_t(malloc_usable_size(p));
  t_peak = std::max(t_peak, t_live);
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  t_live -= int64_t(malloc_usable_size(p));
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace quelmar::termlink {
namespace {

class QuietLogger final : public Logger {
 public:
  void Log(LogLevel, std::string_view) override {}
  void Print(std::string_view) override {}
};

testing::FakeClockOptions BenchClock(bool tcp) {
  testing::FakeClockOptions o;
  o.transport = tcp ? testing::ClockTransport::kTcp : testing::ClockTransport::kUdp;
  o.auth_required = true;
  o.comm_key = 424242;
  return o;
}

void Report(benchmark::State& state, const bench::ClientsRun& run) {
  state.SetIterationTime(run.seconds);
  state.counters["p50_ms"] = run.figures.p50;
  state.counters["p99_ms"] = run.figures.p99;
  state.counters["errors"] = run.errors;
  state.counters["per_s"] = run.PerSecond();
}

void BM_Session(benchmark::State& state) {
  const bool tcp = state.range(0) != 0;
  const int clients = int(state.range(1));
  testing::FakeTimeClock clock(BenchClock(tcp));
  if (!clock.Start().ok()) {
    state.SkipWithError("the fake clock did not start");
    return;
  }
  QuietLogger quiet;
  const int per_client = clients == 1 ? 500 : clients == 8 ? 100 : 25;
  for (auto _ : state) {
    auto run = bench::RunThreads(clients, per_client, [&](int) {
      return [&] {
        ZK zk = NewZK("127.0.0.1", {WithPort(clock.port()), WithTCP(tcp), WithPin(424242)});
        zk.SetLogger(quiet);
        return zk.Connect().ok() && zk.Disconnect().ok();
      };
    });
    Report(state, run);
  }
}
BENCHMARK(BM_Session)
    ->ArgNames({"tcp", "clients"})
    ->ArgsProduct({{1, 0}, {1, 8, 64}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_ReadLog(benchmark::State& state) {
  const bool tcp = state.range(0) != 0;
  const int clients = int(state.range(1));
  auto options = BenchClock(tcp);
  for (int i = 0; i < 50000; ++i) {
    options.data.records.push_back(
        {std::to_string(1 + i % 300), 2024, 1 + i / 4000 % 12, 1 + i / 150 % 28, 7 + i % 12, i % 60, i % 59});
  }
  options.data.mode = testing::DataMode::kSplit;
  testing::FakeTimeClock clock(options);
  if (!clock.Start().ok()) {
    state.SkipWithError("the fake clock did not start");
    return;
  }
  QuietLogger quiet;
  const int per_client = clients == 1 ? 5 : clients == 8 ? 3 : 1;
  std::vector<std::vector<double>> read_ms{size_t(clients)};
  std::vector<int64_t> peak(size_t(clients), 0);
  for (auto _ : state) {
    auto run = bench::RunThreads(clients, per_client, [&](int c) {
      return [&, c] {
        ZK zk = NewZK("127.0.0.1", {WithPort(clock.port()), WithTCP(tcp), WithPin(424242)});
        zk.SetLogger(quiet);
        if (!zk.Connect().ok()) return false;
        const int64_t before = t_live;
        t_peak = t_live;
        const auto t0 = std::chrono::steady_clock::now();
        auto events = zk.GetAllScannedEvents();
        read_ms[size_t(c)].push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        peak[size_t(c)] = std::max(peak[size_t(c)], t_peak - before);
        const bool ok = events.ok() && events->size() == 50000;
        return zk.Disconnect().ok() && ok;
      };
    });
    std::vector<double> all;
    for (auto& v : read_ms) all.insert(all.end(), v.begin(), v.end());
    run.figures = bench::Percentiles(all);
    Report(state, run);
    state.counters["per_s"] = double(all.size()) / run.seconds;
  }
  state.counters["peak_client_MiB"] = double(*std::max_element(peak.begin(), peak.end())) / (1 << 20);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["process_maxrss_MiB"] = double(usage.ru_maxrss) / 1024;
}
BENCHMARK(BM_ReadLog)
    ->ArgNames({"tcp", "clients"})
    ->ArgsProduct({{1, 0}, {1, 8, 64}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quelmar::termlink

BENCHMARK_MAIN();
