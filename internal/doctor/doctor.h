// The schema doctor: tells whether a database file holds the schema that the
// built-in migrations produce and, on request, adds what it lacks.
//
// It compares names only. A reference database is built by the built-in
// migrations in a temporary folder; the table, column and view names of both
// files are read from their catalogues; whatever the reference has and the
// client lacks is reported. The repair only adds (tables, columns, views),
// after a consistent backup of the file, and then records the latest version.
// It never removes or changes what exists, and what the client has beyond the
// reference (its own tables, the server's view daily_pnl, indexes) is ignored.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/status.h"

namespace quelmar::doctor {

// One column as the catalogue reports it.
struct columnInfo {
  std::string name{};
  std::string typ{};                // declared type
  bool notNull = false;             // the catalogue's not-null mark is 1
  std::optional<std::string> dflt{};  // the default's text; none without one
};

struct tableSchema {
  std::string name{};
  std::string createSQL{};  // the stored CREATE statement
  std::map<std::string, columnInfo> columns{};
  std::vector<std::string> colOrder{};  // column names in the catalogue's order
};

struct missingColumn {
  std::string table{};
  columnInfo col{};  // the reference's column
};

// The version row of a file; without one the version is 0 and clean.
struct MigrationState {
  int64_t version = 0;
  bool dirty = false;
  bool has_row = false;
};

using Schema = std::map<std::string, tableSchema>;  // by table name
using Views = std::map<std::string, std::string>;   // name -> stored CREATE statement

// Reading a database on a plain connection.
[[nodiscard]] Result<Schema> ReadSchema(sqlite3* db);
[[nodiscard]] Result<Views> ReadViews(sqlite3* db);
// Never fails: a missing table or row reads as no version row.
[[nodiscard]] MigrationState ReadMigrationState(sqlite3* db);

// What the built-in migrations produce.
struct Reference {
  Schema tables;
  Views views;
  int64_t version = 0;  // the latest version of this build
};

// Builds the reference in a new folder under the system's temporary folder and
// reads it; the folder is removed before this returns, whether it succeeds or
// fails. Needs no administrator password: the seed user gets a hash that never
// verifies, and only names are read.
[[nodiscard]] Result<Reference> BuildReference();

// What the client lacks, each list in the order it is reported and repaired.
struct Drift {
  std::vector<std::string> tables;       // by name
  std::vector<missingColumn> columns;    // by table, then column name
  std::vector<std::string> views;        // by name
  bool empty() const { return tables.empty() && columns.empty() && views.empty(); }
};

// Names compare exactly, case included; the version table takes no part.
[[nodiscard]] Drift Compare(const Reference& reference, const Schema& client_tables, const Views& client_views);

enum class Verdict { kDirty, kDrifted, kBehind, kHealthy };
[[nodiscard]] Verdict Diagnose(const MigrationState& state, int64_t latest, const Drift& drift);

// The printed report, from the title to the diagnosis.
[[nodiscard]] std::string Report(const std::string& db_path, const MigrationState& state, int64_t latest,
                                 const Drift& drift);

// A name as an SQL identifier: in double quotes, embedded quotes doubled.
[[nodiscard]] std::string QuoteIdentifier(std::string_view name);

// The statement that adds a missing column with the reference's declared type
// and default. Sets `nullable_fallback` when the reference column is NOT NULL
// without a default, which cannot be added to a table with rows: it is then
// added without NOT NULL.
[[nodiscard]] std::string AddColumnStatement(const missingColumn& missing, bool& nullable_fallback);

// "<db path>.bak-YYYYMMDD-HHMMSS" for a local time.
[[nodiscard]] std::string BackupPath(const std::string& db_path, const std::tm& local);

// A consistent copy of the open database `db` into a new file at `path`,
// through SQLite's online backup, flushed to the disk. An existing file is
// never overwritten; a failed copy leaves no file behind.
[[nodiscard]] Status Backup(sqlite3* db, const std::string& path);

// Adds what the drift lists, statement by statement without a transaction
// (what succeeded before a failure stays), printing each step to `out`.
[[nodiscard]] Status Repair(sqlite3* db, const Reference& reference, const Drift& drift, std::FILE* out);

// The whole command: report, and with `repair` back up, repair and record the
// latest version. Prints to `out`; returns the failure that ends the command.
[[nodiscard]] Status Run(const std::string& db_path, bool repair, std::FILE* out);

}  // namespace quelmar::doctor
