// What the commands share: the database handle and the way a command stops
// the process.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/database/database.h"

namespace quelmar::cmd {

// Opens the database file through the data-access layer with the configured
// log level and the UTC clock, and checks that it answers. Takes the six
// values every command receives; uses the path and the log level. Prints
// "connecting to database at path <path>"; when the file cannot be opened it
// ends the process with status 2.
std::unique_ptr<db::Database> GetDatabaseConnection(const std::string& db_path, const std::string& migration_folder,
                                                    const std::string& port, const std::string& host, int log_level,
                                                    const std::string& secret);

// The data-access log level of a configured number (below 1 is silent,
// above 4 is everything).
db::LogLevel ToLogLevel(int level);

// An error in its detailed form: Status{code:14, message:"unable to open database file"}.
std::string DetailedError(const Status& status);

// Writes the fatal log line "YYYY/MM/DD HH:MM:SS <message>" (local time)
// on standard error.
void WriteFatalLine(std::string_view message);

// Ends the process at once with the fatal log line, exit status 1.
[[noreturn]] void Fatal(std::string_view message);

// Ends the process at once: `message` and a line end on standard error,
// exit status 2.
[[noreturn]] void Stop(std::string_view message);

}  // namespace quelmar::cmd
