// The clock client against the fake clock on loopback, by 1, 8 and 64
// clients at once, each with a session of its own.
//
// BM_Session: Connect (1000, answered 2005, then the comm key 1102) and
// Disconnect (1001); the time of one whole session.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench/concurrent_clients.h"
#include "internal/termlink/zk.h"
#include "tests/support/fake_time_clock.h"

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

}  // namespace
}  // namespace quelmar::termlink

BENCHMARK_MAIN();
