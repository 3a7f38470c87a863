// Where the clock client reports: a leveled log on standard error (it
// writes two informational lines, on connect and on disconnect) and lines
// on standard output (the firmware version of each clock it reads). A small
// interface so tests can hear what it said.
#pragma once

#include <string_view>

namespace quelmar::termlink {

enum class LogLevel { kDebug, kInfo, kWarn, kError };

class Logger {
 public:
  virtual ~Logger() = default;
  // One line of the leveled log.
  virtual void Log(LogLevel level, std::string_view message) = 0;
  // One line on standard output.
  virtual void Print(std::string_view line) = 0;

  void Info(std::string_view message) { Log(LogLevel::kInfo, message); }
};

// Standard error, "2024/05/01 13:04:05 INFO <message>", dropping lines below
// `min_level`; Print writes to standard output. Safe for many threads (one
// write per line).
class StandardLogger final : public Logger {
 public:
  explicit StandardLogger(LogLevel min_level = LogLevel::kInfo) : min_level_(min_level) {}
  void Log(LogLevel level, std::string_view message) override;
  void Print(std::string_view line) override;

 private:
  LogLevel min_level_;  // constant after construction
};

// The logger new clients use: a StandardLogger at the informational level.
Logger& DefaultLogger();

}  // namespace quelmar::termlink
