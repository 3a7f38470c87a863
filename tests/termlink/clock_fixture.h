// What the clock client's tests share: a fake clock started on loopback, a
// client pointed at it, and a logger that keeps what the client said.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/termlink/zk.h"
#include "tests/support/fake_time_clock.h"

namespace quelmar::termlink {

class CapturingLogger final : public Logger {
 public:
  void Log(LogLevel level, std::string_view message) override {
    std::lock_guard lock(mu_);
    if (level >= LogLevel::kInfo) info_.emplace_back(message);
  }
  void Print(std::string_view line) override {
    std::lock_guard lock(mu_);
    printed_.emplace_back(line);
  }
  std::vector<std::string> info() const {
    std::lock_guard lock(mu_);
    return info_;
  }
  std::vector<std::string> printed() const {
    std::lock_guard lock(mu_);
    return printed_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> info_, printed_;
};

inline const char* TransportName(bool tcp) { return tcp ? "TCP" : "UDP"; }

// Faults in their text form ("no_answer:1000").
inline std::vector<testing::Fault> Faults(const std::vector<std::string>& texts) {
  std::vector<testing::Fault> out;
  for (const auto& t : texts) {
    auto f = testing::ParseFault(t);
    EXPECT_TRUE(f.ok()) << f.status().message();
    if (f.ok()) out.push_back(*f);
  }
  return out;
}

inline testing::FakeClockOptions ClockOn(bool tcp) {
  testing::FakeClockOptions o;
  o.transport = tcp ? testing::ClockTransport::kTcp : testing::ClockTransport::kUdp;
  return o;
}

// A client of `clock` over the transport, reporting to `logger`.
inline ZK ClientOf(const testing::FakeTimeClock& clock, bool tcp, CapturingLogger& logger,
                   std::vector<Option> more = {}) {
  std::vector<Option> options = {WithPort(clock.port()), WithTCP(tcp)};
  options.insert(options.end(), more.begin(), more.end());
  ZK zk = NewZK("127.0.0.1", std::move(options));
  zk.SetLogger(logger);
  return zk;
}

// A fake clock started on loopback and a client of it, not yet connected.
struct ClockRig {
  ClockRig(testing::FakeClockOptions options, bool tcp, std::vector<Option> more = {})
      : clock(std::move(options)), started(clock.Start()), zk(ClientOf(clock, tcp, log, std::move(more))) {}
  testing::FakeTimeClock clock;
  Status started;
  CapturingLogger log;
  ZK zk;
};

// Waits (bounded) until the clock has no TCP connection open.
inline bool ClockSeesNoConnection(const testing::FakeTimeClock& clock) {
  for (int i = 0; i < 500 && clock.OpenConnections() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return clock.OpenConnections() == 0;
}

}  // namespace quelmar::termlink
