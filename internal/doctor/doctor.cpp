/*
 * Compares the tables, columns and views of a database file with those of a scratch database built
 * from the built-in migrations, prints the differences and can add what is missing. Run drives the
 * rest: BuildReference first, then the three Read functions on the client file, Compare for the
 * Drift, and Report, which words the verdict of Diagnose. A requested repair with a non-empty
 * drift goes on in a fixed order: Backup has to succeed before Repair changes the file, and the
 * version is recorded only once Repair has succeeded. Report and Repair work from the same Drift,
 * so what is printed is what gets added.
 */
#include "internal/doctor/doctor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "internal/core/quote.h"
#include "internal/database/database.h"
#include "internal/embed/embed.h"
#include "internal/migrate/runner.h"

namespace quelmar::doctor {
namespace {

namespace fs = std::filesystem;

using Connection = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;

// With a handle, code and message come from the handle and rc is ignored, which is why some
// callers pass 0. Call this right after the failing call, because the next SQLite call on the same
// handle can replace its error. Without a handle only the generic text for rc is left.
Status SqlError(sqlite3* db, int rc) {
  int code = db ? sqlite3_extended_errcode(db) : rc;
  return Status::Coded(db::kSqlError, code, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

// The returned pointer owns the handle. sqlite3_close_v2 puts off the real closing until leftover
// statements are finalized, where sqlite3_close would refuse.
Result<Connection> Open(const std::string& path) {
  auto db = db::OpenPlain(path);
  if (!db.ok()) return db.status();
  return Connection(*db, sqlite3_close_v2);
}

Status Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  if (rc == SQLITE_OK) return Status::OK();
  // The message buffer belongs to SQLite, so the status is built before it is freed. It can be
  // null even on failure, hence the generic text; freeing null does nothing.
  Status st = Status::Coded(db::kSqlError, sqlite3_extended_errcode(db), err ? err : sqlite3_errstr(rc));
  sqlite3_free(err);
  return st;
}

// SQLite hands out a null pointer for an SQL NULL, and building a std::string from null is
// undefined, so NULL reads as empty text. Callers that must tell the two apart check the column
// type first. The copy is needed because the pointer is only good until the next step.
std::string ColumnText(sqlite3_stmt* stmt, int i) {
  const unsigned char* text = sqlite3_column_text(stmt, i);
  return text ? reinterpret_cast<const char*>(text) : "";
}

// Every row of a statement without parameters.
template <typename Fn>
Status EachRow(sqlite3* db, const std::string& sql, Fn&& fn) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
  // A failed prepare leaves stmt null, so there is nothing to finalize on this path.
  if (rc != SQLITE_OK) return SqlError(db, rc);
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) fn(stmt);
  // The loop ends on the first code that is not a row; only SQLITE_DONE means that all rows were
  // seen. The error is read before the statement is finalized, while the handle still describes
  // the failed step.
  Status st = rc == SQLITE_DONE ? Status::OK() : SqlError(db, rc);
  sqlite3_finalize(stmt);
  return st;
}

// A folder under the system's temporary folder, removed with its content when
// this goes out of scope.
class TempFolder {
 public:
  static Result<TempFolder> Create(std::string_view prefix) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) return Status::Error(ec.message());
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
      fs::path path = base / fmt::format("{}{}", prefix, random() % 10000000000ULL);
      // create_directory returns true only if this call made the folder, so the destructor cannot
      // delete a folder that was already there. False without an error means that the name is
      // taken, and the loop draws another one.
      if (fs::create_directory(path, ec)) return TempFolder(path);
      if (ec) return Status::Error(fmt::format("mkdir {}: {}", path.string(), ec.message()));
    }
    return Status::Error("no free name for a temporary folder");
  }
  // The source path is cleared explicitly because a moved-from path has no guaranteed value. If it
  // kept its text, the temporary's destructor would delete the folder that the new object now
  // owns.
  TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempFolder& operator=(TempFolder&&) = delete;
  // A destructor has no way to return a failure, so the removal is best effort and its error code
  // is dropped.
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit TempFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// The built-in migrations applied to a new file, as `migrate up` applies them.
Status MigrateReference(const std::string& path) {
  auto set = migrate::MigrationSet::Read(embed::GetSet("migrations"));
  if (!set.ok()) return set.status();
  auto db = Open(path);
  if (!db.ok()) return db.status();
  migrate::RunnerOptions options{
      .admin_password_hash = [] { return Result<std::string>(std::string(migrate::kLockedPasswordHash)); },
  };
  // The runner gets the raw handle. Being declared last it is destroyed first, before the
  // connection and the migration set. The connection closes when this function returns, so
  // BuildReference opens the file anew to read it.
  migrate::Runner runner(db->get(), *set, options);
  QUELMAR_RETURN_IF_ERROR(runner.Prepare());
  return runner.Up();
}

// The length is passed along because a string_view need not end in a NUL.
void Print(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

// Ends the backup's destination: finish, then close (which fails on a failed
// flush). The first failure counts.
Status CloseBackup(sqlite3_backup* backup, sqlite3* dest, Status st) {
  // Finishing comes first, since sqlite3_close refuses a handle with an unfinished backup. Both
  // calls stand before the st.ok() test in their conditions, so they run even when st already
  // holds an earlier failure.
  if (backup != nullptr && sqlite3_backup_finish(backup) != SQLITE_OK && st.ok()) st = SqlError(dest, 0);
  if (sqlite3_close(dest) != SQLITE_OK && st.ok()) st = Status::Error("closing the backup file failed");
  return st;
}

}  // namespace

Result<Schema> ReadSchema(sqlite3* db) {
  Schema schema;
  QUELMAR_RETURN_IF_ERROR(
      EachRow(db, "SELECT name, sql FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'",
              [&](sqlite3_stmt* stmt) {
                std::string name = ColumnText(stmt, 0);
                schema[name] = tableSchema{.name = name, .createSQL = ColumnText(stmt, 1)};
              }));
  for (auto& [name, table] : schema) {
    QUELMAR_RETURN_IF_ERROR(EachRow(db, fmt::format("PRAGMA table_info({})", QuoteIdentifier(name)),
                                    [&](sqlite3_stmt* stmt) {
                                      columnInfo col{
                                          .name = ColumnText(stmt, 1),
                                          .typ = ColumnText(stmt, 2),
                                          .notNull = sqlite3_column_int(stmt, 3) == 1,
                                      };
                                      // NULL here means that no default was declared. A declared
                                      // default arrives as SQL text, so DEFAULT '' gives two quote
                                      // characters and DEFAULT NULL gives the word NULL; neither
                                      // is mistaken for a missing default.
                                      if (sqlite3_column_type(stmt, 4) != SQLITE_NULL) col.dflt = ColumnText(stmt, 4);
                                      table.colOrder.push_back(col.name);
                                      // The map key is copied from col.name before the assignment
                                      // moves col away, as std::move by itself is only a cast.
                                      table.columns[col.name] = std::move(col);
                                    }));
  }
  return schema;
}

Result<Views> ReadViews(sqlite3* db) {
  Views views;
  QUELMAR_RETURN_IF_ERROR(
      EachRow(db, "SELECT name, sql FROM sqlite_master WHERE type='view' AND name NOT LIKE 'sqlite_%'",
              [&](sqlite3_stmt* stmt) { views[ColumnText(stmt, 0)] = ColumnText(stmt, 1); }));
  return views;
}

MigrationState ReadMigrationState(sqlite3* db) {
  MigrationState state;
  sqlite3_stmt* stmt = nullptr;
  // The step runs only if the prepare succeeded, which it does not when the table is absent. In
  // that case stmt stays null, and finalizing null does nothing.
  if (sqlite3_prepare_v2(db, "SELECT version, dirty FROM schema_migrations LIMIT 1", -1, &stmt, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    state = MigrationState{sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1) != 0, true};
  }
  sqlite3_finalize(stmt);
  return state;
}

Result<Reference> BuildReference() {
  // The folder is declared before the connection, so on every return the connection closes first
  // and the folder is removed afterwards. In the other order the removal would meet an open file,
  // which Windows refuses to delete.
  auto folder = TempFolder::Create("orvane-doctor-ref-");
  if (!folder.ok()) return folder.status().Wrap("running embedded migrations into reference DB");
  std::string path = (folder->path() / "reference.sqlite3").string();
  QUELMAR_RETURN_IF_ERROR(MigrateReference(path).Wrap("running embedded migrations into reference DB"));

  auto db = Open(path);
  if (!db.ok()) return db.status();
  Reference reference;
  auto tables = ReadSchema(db->get());
  if (!tables.ok()) return tables.status();
  auto views = ReadViews(db->get());
  if (!views.ok()) return views.status();
  reference.tables = std::move(*tables);
  reference.views = std::move(*views);
  // The version that the runner recorded in the reference file serves as the latest version
  // everywhere else.
  reference.version = ReadMigrationState(db->get()).version;
  return reference;
}

Drift Compare(const Reference& reference, const Schema& client_tables, const Views& client_views) {
  constexpr std::string_view kVersionTable = "schema_migrations";
  Drift drift;
  // Only the reference is walked, so extra client objects never come up. Both maps are sorted by
  // name, which already puts the table and view lists in order.
  for (const auto& [name, table] : reference.tables) {
    // A missing version table or row shows through MigrationState instead of the drift.
    if (name == kVersionTable) continue;
    auto client = client_tables.find(name);
    if (client == client_tables.end()) {
      // The columns of a missing table are not listed as well: its CREATE statement brings them,
      // and adding them again would fail as duplicates.
      drift.tables.push_back(name);
      continue;
    }
    for (const std::string& col : table.colOrder) {
      if (!client->second.columns.count(col)) drift.columns.push_back({name, table.columns.at(col)});
    }
  }
  // Columns were collected in catalogue order, so a table lacking "b" and then "a" is reordered to
  // "a", "b".
  std::stable_sort(drift.columns.begin(), drift.columns.end(), [](const missingColumn& a, const missingColumn& b) {
    return std::tie(a.table, a.col.name) < std::tie(b.table, b.col.name);
  });
  for (const auto& [name, sql] : reference.views) {
    if (!client_views.count(name)) drift.views.push_back(name);
  }
  return drift;
}

// The order of the tests decides. A dirty row wins over drift, and drift wins over an old version:
// at version 3 of 5 with a table missing the verdict is drifted, with nothing missing it is
// behind. A file without a version row can only be drifted or healthy here.
Verdict Diagnose(const MigrationState& state, int64_t latest, const Drift& drift) {
  if (state.has_row && state.dirty) return Verdict::kDirty;
  if (!drift.empty()) return Verdict::kDrifted;
  if (state.has_row && state.version < latest) return Verdict::kBehind;
  return Verdict::kHealthy;
}

std::string Report(const std::string& db_path, const MigrationState& state, int64_t latest, const Drift& drift) {
  std::string out = "Orvane — DB doctor\n=====================\n";
  out += fmt::format("DB path            : {}\n", db_path);
  if (state.has_row) {
    out += fmt::format("Migration version  : {} (dirty={})\n", state.version, state.dirty);
  } else {
    out += "Migration version  : <no schema_migrations row — DB is un-migrated or very old>\n";
  }
  out += fmt::format("Latest version     : {}\n\n", latest);

  if (drift.empty()) {
    out += "Schema: no missing tables, columns or views. ✔\n";
  } else {
    out += "Schema drift detected:\n";
    for (const auto& table : drift.tables) out += fmt::format("  - MISSING TABLE  {}\n", table);
    for (const auto& m : drift.columns) {
      out += fmt::format("  - MISSING COLUMN {}.{} ({})\n", m.table, m.col.name, m.col.typ);
    }
    for (const auto& view : drift.views) out += fmt::format("  - MISSING VIEW   {}\n", view);
  }
  out += "\n";

  // The drift list above is printed whatever the verdict, so a dirty file still shows what it
  // lacks.
  switch (Diagnose(state, latest, drift)) {
    case Verdict::kDirty:
      out += "Diagnosis: migration state is DIRTY — a previous `migrate up` failed partway.\n";
      out += fmt::format("Fix: inspect migration {0} (`migrate cat {0}`), apply/fix it, then `migrate up --force {0}` "
                         "and `migrate up`.\n",
                         state.version);
      break;
    case Verdict::kDrifted:
      out += "Diagnosis: schema has DRIFTED — objects are missing even though the version may look applied.\n";
      out += "Fix: run `doctor --repair` to additively create the missing objects and reconcile the version.\n";
      break;
    case Verdict::kBehind:
      out += "Diagnosis: DB is simply BEHIND and clean.\n";
      out += "Fix: run `migrate up`.\n";
      break;
    case Verdict::kHealthy:
      out += "Diagnosis: healthy. ✔\n";
      break;
  }
  return out;
}

// Each quote gets a second one in front of it, so a"b becomes "a""b" and cannot end the identifier
// early.
std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string AddColumnStatement(const missingColumn& missing, bool& nullable_fallback) {
  const columnInfo& col = missing.col;
  std::string sql = fmt::format("ALTER TABLE {} ADD COLUMN {} {}", QuoteIdentifier(missing.table),
                                QuoteIdentifier(col.name), col.typ);
  // The default is already SQL text, literal quotes included, so it is inserted without further
  // quoting.
  if (col.dflt) sql += fmt::format(" DEFAULT {}", *col.dflt);
  // SQLite rejects an added NOT NULL column without a default. For INTEGER NOT NULL with default 0
  // the statement ends in INTEGER DEFAULT 0 NOT NULL; without the default it ends in INTEGER and
  // the flag is true. The flag is written on every call, so its old value does not matter.
  nullable_fallback = col.notNull && !col.dflt;
  if (col.notNull && col.dflt) sql += " NOT NULL";
  return sql;
}

std::string BackupPath(const std::string& db_path, const std::tm& local) {
  char stamp[32];
  // A four-digit year gives 15 characters and the NUL, well within the buffer. Two calls in the
  // same second give the same path, and Backup then refuses the second.
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return fmt::format("{}.bak-{}", db_path, stamp);
}

Status Backup(sqlite3* db, const std::string& path) {
  // Claim the name first: an earlier backup of the same second is never
  // overwritten. SQLite opens the empty file as an empty database.
  std::FILE* claim = std::fopen(path.c_str(), "wbx");
  if (claim == nullptr) {
    std::error_code ec;
    if (fs::exists(path, ec)) return Status::Error(fmt::format("{} already exists", path));
    return Status::Error(fmt::format("creating {}: {}", path, std::strerror(errno)));
  }
  std::fclose(claim);

  // Used only after the claim succeeded, so it removes only the file made here. Its argument is
  // evaluated first, which means CloseBackup has closed the handle before the file is deleted.
  auto fail = [&](Status st) {
    std::error_code ec;
    fs::remove(path, ec);
    return st;
  };
  sqlite3* dest = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &dest, SQLITE_OPEN_READWRITE, nullptr);
  // SQLite usually returns a handle even when opening fails, and that handle holds the error and
  // still has to be closed.
  if (rc != SQLITE_OK) return fail(CloseBackup(nullptr, dest, SqlError(dest, rc)));
  // The copy is flushed to the disk when its writing commits.
  Status st = Exec(dest, "PRAGMA synchronous=FULL");
  if (!st.ok()) return fail(CloseBackup(nullptr, dest, st));

  sqlite3_backup* backup = sqlite3_backup_init(dest, "main", db, "main");
  if (backup == nullptr) return fail(CloseBackup(nullptr, dest, SqlError(dest, 0)));
  // All pages in one step, so the copy is one consistent snapshot; a writer
  // holding the file is waited for as long as the busy timeout allows.
  for (int waited_ms = 0;; waited_ms += 100) {
    rc = sqlite3_backup_step(backup, -1);
    if (rc == SQLITE_DONE) break;
    // After 50 pauses of 100 ms waited_ms is 5000, and the next busy answer ends the loop as a
    // failure. Other errors end it at once.
    if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && waited_ms < 5000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    st = Status::Coded(db::kSqlError, rc, sqlite3_errstr(rc));
    break;
  }
  // After a failed step st is already set, so the copy is still finished and closed but the step's
  // error is the one returned.
  st = CloseBackup(backup, dest, st);
  if (!st.ok()) return fail(st);
  return Status::OK();
}

// Tables come first, then columns, then views, since views may read from both. The drift has to
// come from Compare with this same reference: the at() lookups throw for a name that the reference
// lacks.
Status Repair(sqlite3* db, const Reference& reference, const Drift& drift, std::FILE* out) {
  for (const std::string& name : drift.tables) {
    Print(out, fmt::format("  CREATE TABLE {}\n", name));
    QUELMAR_RETURN_IF_ERROR(
        Exec(db, reference.tables.at(name).createSQL).Wrap(fmt::format("creating table {}", name)));
  }
  for (const missingColumn& missing : drift.columns) {
    bool nullable_fallback = false;
    std::string sql = AddColumnStatement(missing, nullable_fallback);
    if (nullable_fallback) {
      Print(out, fmt::format("  WARN: {}.{} is NOT NULL in the schema but has no default; adding it nullable.\n",
                             missing.table, missing.col.name));
    }
    Print(out, fmt::format("  {}\n", sql));
    QUELMAR_RETURN_IF_ERROR(
        Exec(db, sql).Wrap(fmt::format("adding column {}.{}", missing.table, missing.col.name)));
  }
  // A view may select from another missing view: retry the failures while a
  // pass still creates something.
  std::vector<std::string> pending = drift.views;
  while (!pending.empty()) {
    std::vector<std::string> failed;
    Status last = Status::OK();
    for (const std::string& name : pending) {
      Status st = Exec(db, reference.views.at(name));
      if (st.ok()) {
        Print(out, fmt::format("  CREATE VIEW {}\n", name));
      } else {
        failed.push_back(name);
        last = st.Wrap(fmt::format("creating view {}", name));
      }
    }
    // A pass that created nothing would repeat forever, so it returns its last failure. With three
    // views pending and two failing, the next pass tries two; if both fail again, 2 equals 2 and
    // the loop stops.
    if (failed.size() == pending.size()) return last;
    pending = std::move(failed);
  }
  return Status::OK();
}

Status Run(const std::string& db_path, bool repair, std::FILE* out) {
  std::error_code ec;
  if (!fs::exists(db_path, ec)) {
    // For a file that is simply absent ec stays clear, so the usual "no such file" text is
    // supplied; ec is set when the check itself failed.
    std::string cause = ec ? ec.message() : std::string(std::strerror(ENOENT));
    return Status::Error(fmt::format("cannot find DB at {}: stat {}: {}", Quote(db_path), db_path, cause));
  }

  // Built before the client file is opened, so a failure here leaves that file untouched.
  auto reference = BuildReference();
  if (!reference.ok()) return reference.status().Wrap("failed to build reference schema from embedded migrations");
  const int64_t latest = reference->version;

  auto client = Open(db_path);
  if (!client.ok()) return client.status().Wrap("failed to open client DB");
  auto tables = ReadSchema(client->get());
  if (!tables.ok()) return tables.status().Wrap("failed to read client schema");
  auto views = ReadViews(client->get());
  if (!views.ok()) return views.status().Wrap("failed to read client views");
  MigrationState state = ReadMigrationState(client->get());

  Drift drift = Compare(*reference, *tables, *views);
  Print(out, Report(db_path, state, latest, drift));
  if (!repair) return Status::OK();

  // With nothing to add, no backup is made and the version is not forced, so a dirty flag stays as
  // it is.
  if (drift.empty()) {
    Print(out, "\n--repair: nothing to additively repair (no missing tables/columns).\n");
    if (state.has_row && state.version < latest && !state.dirty) {
      Print(out, "The DB is just behind — run `migrate up` instead.\n");
    }
    return Status::OK();
  }

  Print(out, "\n--repair requested.\nNOTE: close the app first so the server isn't holding the DB open.\n");
  std::time_t now = std::time(nullptr);
  // The two platform functions take their arguments in opposite order; both fill the caller's own
  // struct instead of a shared static one.
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  std::string backup_path = BackupPath(db_path, local);
  // Nothing has been changed up to here, so a failed backup ends the command with the client's
  // schema as it was.
  QUELMAR_RETURN_IF_ERROR(Backup(client->get(), backup_path).Wrap("aborting: backup failed"));
  Print(out, fmt::format("Backup written: {}\n", backup_path));

  // A failure here skips the version record. A later run then compares again and lists only what
  // is still missing.
  QUELMAR_RETURN_IF_ERROR(Repair(client->get(), *reference, drift, out)
                              .Wrap(fmt::format("repair failed (backup is safe at {})", backup_path)));

  // The version is recorded on a connection of its own, as `migrate` does.
  Status recorded = [&]() -> Status {
    auto set = migrate::MigrationSet::Read(embed::GetSet("migrations"));
    if (!set.ok()) return set.status();
    auto db = Open(db_path);
    if (!db.ok()) return db.status();
    migrate::Runner runner(db->get(), *set);
    QUELMAR_RETURN_IF_ERROR(runner.Prepare());
    return runner.Force(latest);
  }();
  // The lambda gathers the early returns into one status, so each failure in it gets the same text
  // naming the version and the backup.
  if (!recorded.ok()) {
    return recorded.Wrap(
        fmt::format("schema repaired but failed to set version to {} (backup at {})", latest, backup_path));
  }
  Print(out, fmt::format("Set migration version to {} and cleared dirty flag.\n", latest));
  Print(out, "\nRepair complete. ✔  Re-run `doctor` to confirm, then start the app.\n");
  return Status::OK();
}

}  // namespace quelmar::doctor
