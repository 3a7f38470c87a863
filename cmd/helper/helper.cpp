/*
 * Gives commands their database handle and their ways of ending the process. GetDatabaseConnection
 * announces the path, opens the file and leaves through Stop on failure, so its callers always
 * hold an open database. Fatal exits with status 1 and a time-stamped line, Stop with status 2 and
 * the bare message.
 */
#include "cmd/helper/helper.h"

#include <cstdio>
#include <ctime>
#include <cstdlib>

#include <fmt/format.h>

#include "internal/core/plain_log.h"
#include "internal/core/quote.h"

namespace quelmar::cmd {

// Standard output is flushed first so that earlier row messages come before the fatal line when
// both streams share a terminal. The length is passed explicitly because a string_view need not
// end in a null.
void WriteFatalLine(std::string_view message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s %.*s\n", LocalLogStamp().c_str(), int(message.size()), message.data());
  std::fflush(stderr);
}

void Fatal(std::string_view message) {
  WriteFatalLine(message);
  // std::exit does not unwind the stack: destructors of the callers' local objects do not run.
  std::exit(1);
}

void Stop(std::string_view message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", int(message.size()), message.data());
  std::fflush(stderr);
  std::exit(2);
}

db::LogLevel ToLogLevel(int level) {
  if (level <= 1) return db::LogLevel::kSilent;
  if (level >= 4) return db::LogLevel::kInfo;
  // Only 2 and 3 get here, and they are cast unchanged, so the enumeration must keep those numbers
  // for its middle levels.
  return static_cast<db::LogLevel>(level);
}

std::string DetailedError(const Status& status) {
  // 0 stands for a status without an SQL code, and the code part is then left out.
  int code = db::SqlCode(status);
  if (code != 0) return fmt::format("Status{{code:{}, message:{}}}", code, Quote(status.message()));
  return fmt::format("Status{{message:{}}}", Quote(status.message()));
}

std::unique_ptr<db::Database> GetDatabaseConnection(const std::string& db_path, const std::string& migration_folder,
                                                    const std::string& port, const std::string& host, int log_level,
                                                    const std::string& secret) {
  std::printf("connecting to database at path %s\n", db_path.c_str());
  std::fflush(stdout);
  db::Options options;
  options.log_level = ToLogLevel(log_level);
  options.clock = &SystemUtcClock();
  auto database = db::Database::Open(db_path, options);
  if (!database.ok()) Stop("failed to connect database... " + DetailedError(database.status()));
  return std::move(*database);
}

}  // namespace quelmar::cmd
