/*
 * Describes the `doctor` command and passes its work to doctor::Run, giving it the database path,
 * the repair switch and standard output. The status that comes back is returned unchanged as the
 * command's result.
 */
#include "cmd/doctor/doctor.h"

#include <cstdio>

#include "internal/doctor/doctor.h"

namespace quelmar::cmd {

Command NewDoctorCmd(const std::string& db_path, const std::string& migration_folder, const std::string& port,
                     const std::string& host, int log_level, const std::string& secret) {
  // Only the database path is used; the other values are taken like every
  // command's.
  (void)migration_folder, (void)port, (void)host, (void)log_level, (void)secret;
  // The action copies db_path, since it runs after this call has ended and a captured reference
  // could dangle. Switch gives false for a flag that was not given, so without --repair the run is
  // asked only to diagnose.
  return Command{
      .name = "doctor",
      .short_help = "Diagnose (and optionally repair) DB schema drift on a client",
      .long_help = "Compares the client DB against the schema the embedded migrations produce, and reports missing "
                   "tables/columns and migration state. With --repair it additively creates what's missing (after a "
                   "backup) and sets the migration version to the latest.",
      .flags = {{.name = "repair",
                 .help = "additively fix missing tables/columns/views (backs up the DB first) and set version to "
                         "latest"}},
      .run = [db_path](const Invocation& in) { return doctor::Run(db_path, in.Switch("repair"), stdout); },
  };
}

}  // namespace quelmar::cmd
