/*
 * Writes the clock client's log lines, stamped with local time and level, to standard error and
 * its plain lines to standard output, both through one helper that flushes after each line.
 */
#include "internal/termlink/logger.h"

#include <cstdio>
#include <string>

#include "internal/core/plain_log.h"

namespace quelmar::termlink {
namespace {
const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return "DEBUG";
    case LogLevel::kInfo:
      return "INFO";
    case LogLevel::kWarn:
      return "WARN";
    case LogLevel::kError:
      return "ERROR";
  }
  return "INFO";
}

void WriteLine(std::FILE* to, std::string line) {
  // The newline is added before the write so that text and line end go out in one call.
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), to);
  std::fflush(to);
}
}  // namespace

void StandardLogger::Log(LogLevel level, std::string_view message) {
  // Levels compare in their declared order, so a minimum of kInfo drops only kDebug.
  if (level < min_level_) return;
  WriteLine(stderr, LocalLogStamp() + " " + LevelName(level) + " " + std::string(message));
}

void StandardLogger::Print(std::string_view line) { WriteLine(stdout, std::string(line)); }

Logger& DefaultLogger() {
  static StandardLogger logger;
  return logger;
}

}  // namespace quelmar::termlink
