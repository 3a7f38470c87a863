// A fake ZK time clock to connect to by hand, or from the device sync on a
// developer's machine. It serves until interrupted and prints one JSON line
// per command it hears on standard output (see tests/support/fake_time_clock.h).
//
//   fake_time_clock [--host 127.0.0.1] [--port 4370] [--transport tcp|udp|both]
//                   [--key N] [--session N] [--strict] [--fault FAULT]...
//                   [--set NAME | --csv FILE] [--mode inline|size|split]
//
// --key N asks every client for comm key N (0: no key asked). --fault takes
// "kind[:command[:occurrence]][=value]", e.g. "delay:1000=4000" or
// "no_answer:1001". The attendance log is a canned set (--set one, pair,
// thousand, ...) or the records of a CSV file of (user number, local date
// and time "2024-03-15 08:30:45"); --mode says how it is handed over.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/text.h"
#include "internal/platform/signals.h"
#include "tests/support/fake_time_clock.h"

namespace {

using quelmar::testing::ClockTransport;
using quelmar::testing::FakeClockOptions;
using quelmar::testing::FakeTimeClock;

int Usage(const std::string& problem) {
  std::fprintf(stderr,
               "%s\nusage: fake_time_clock [--host H] [--port P] [--transport tcp|udp|both] [--key N] "
               "[--session N] [--strict] [--fault FAULT]... [--set NAME | --csv FILE] [--mode inline|size|split]\n",
               problem.c_str());
  return 2;
}

bool Number(std::string_view text, int64_t lo, int64_t hi, int64_t& out) {
  auto v = quelmar::ParseInt64(text);
  if (!v || *v < lo || *v > hi) return false;
  out = *v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  FakeClockOptions options;
  options.port = 4370;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (flag == "--strict") {
      options.strict = true;
      continue;
    }
    if (i + 1 >= args.size()) return Usage(flag + " needs a value");
    const std::string& value = args[++i];
    int64_t n = 0;
    if (flag == "--host") {
      options.host = value;
    } else if (flag == "--port") {
      if (!Number(value, 0, 65535, n)) return Usage("--port: not a port: " + value);
      options.port = int(n);
    } else if (flag == "--transport") {
      if (value == "tcp") {
        options.transport = ClockTransport::kTcp;
      } else if (value == "udp") {
        options.transport = ClockTransport::kUdp;
      } else if (value == "both") {
        options.transport = ClockTransport::kBoth;
      } else {
        return Usage("--transport: tcp, udp or both");
      }
    } else if (flag == "--key") {
      if (!Number(value, 0, 0xFFFFFFFF, n)) return Usage("--key: not a number: " + value);
      options.comm_key = uint32_t(n);
      options.auth_required = n != 0;
    } else if (flag == "--session") {
      if (!Number(value, 0, 65535, n)) return Usage("--session: not a session id: " + value);
      options.session_id = uint16_t(n);
    } else if (flag == "--set" || flag == "--csv") {
      auto records = flag == "--set" ? quelmar::testing::CannedRecords(value) : quelmar::testing::ReadRecordsCsv(value);
      if (!records.ok()) return Usage(records.status().message());
      options.data.records = *records;
    } else if (flag == "--mode") {
      if (value == "inline") {
        options.data.mode = quelmar::testing::DataMode::kInline;
      } else if (value == "size") {
        options.data.mode = quelmar::testing::DataMode::kSize;
      } else if (value == "split") {
        options.data.mode = quelmar::testing::DataMode::kSplit;
      } else {
        return Usage("--mode: inline, size or split");
      }
    } else if (flag == "--fault") {
      auto fault = quelmar::testing::ParseFault(value);
      if (!fault.ok()) return Usage(fault.status().message());
      options.faults.push_back(*fault);
    } else {
      return Usage("unknown flag " + flag);
    }
  }
  options.on_line = [](const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
  };

  // Before any thread starts, so every thread leaves the signals to Wait.
  quelmar::platform::StopSignals signals;
  FakeTimeClock clock(options);
  if (auto started = clock.Start(); !started.ok()) {
    std::fprintf(stderr, "%s\n", started.message().c_str());
    return 1;
  }
  const char* transport = options.transport == ClockTransport::kTcp   ? "tcp"
                          : options.transport == ClockTransport::kUdp ? "udp"
                                                                      : "tcp and udp";
  std::fprintf(stdout, "fake time clock on %s port %d (%s)\n", options.host.c_str(), clock.port(), transport);
  std::fflush(stdout);
  signals.Wait();
  clock.Stop();
  return 0;
}
