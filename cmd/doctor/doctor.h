// The `doctor` command: diagnoses schema drift of the database file against
// what the built-in migrations produce and, with --repair, adds what is
// missing after a backup.
#pragma once

#include <string>

#include "cmd/command.h"

namespace quelmar::cmd {

Command NewDoctorCmd(const std::string& db_path, const std::string& migration_folder, const std::string& port,
                     const std::string& host, int log_level, const std::string& secret);

}  // namespace quelmar::cmd
