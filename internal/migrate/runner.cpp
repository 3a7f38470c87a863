/*
 * Brings a SQLite database up to the embedded migrations. MigrationSet::Read sorts the files into
 * up and down scripts by version, and Runner::Up applies the pending up scripts one by one,
 * recording progress in schema_migrations. Prepare must have created that table before Up or Force
 * is called. A version is marked dirty before its script runs and unmarked after it, so an
 * interrupted step blocks later runs until Force. PeekVersion and AdminPasswordHashFromEnvironment
 * serve the commands around a run.
 */
#include "internal/migrate/runner.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>

#include <fmt/format.h>

#include "internal/auth/password.h"
#include "internal/database/database.h"

namespace quelmar::migrate {
namespace {

// One run at a time within this process.
std::mutex& RunMutex() {
  static std::mutex mu;
  return mu;
}

// Must be called before another call on the connection replaces its error. Without a connection,
// the result code is all there is to report.
Status SqlError(sqlite3* db, int rc) {
  int code = db ? sqlite3_extended_errcode(db) : rc;
  return Status::Coded(db::kSqlError, code, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

// Reads the version row over any open connection.
Result<std::optional<VersionState>> QueryVersion(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT version, dirty FROM schema_migrations LIMIT 1", -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return SqlError(db, rc);
  std::optional<VersionState> state;
  rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    state = VersionState{sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1) != 0};
  }
  // Taken before the finalize, while the connection still holds the error of the step. SQLITE_DONE
  // means an empty table, which is no error but a database without a version.
  Status st = (rc == SQLITE_ROW || rc == SQLITE_DONE) ? Status::OK() : SqlError(db, rc);
  sqlite3_finalize(stmt);
  if (!st.ok()) return st;
  return state;
}

// Counts matches that do not overlap: "aa" occurs once in "aaa". `part` must not be empty, or the
// search would not advance.
size_t CountOf(std::string_view text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

}  // namespace

// ---------------------------------------------------------------------------
// MigrationSet

Result<MigrationSet> MigrationSet::Read(const embed::FileSet& files) {
  // A name such as "0002_add_users.up.sql" splits into version 2, name "add_users" and direction
  // "up". Files that do not match are skipped without an error.
  static const std::regex kPattern(R"(^([0-9]+)_(.*)\.(down|up)\.(.*)$)");
  MigrationSet set;
  set.files_ = files;
  for (const auto& [file, text] : files) {
    std::smatch m;
    if (!std::regex_match(file, m, kPattern)) continue;
    const std::string digits = m[1].str();
    // strtoull reports overflow only through errno and does not clear it on success, so an old
    // value has to be reset first.
    errno = 0;
    char* end = nullptr;
    unsigned long long version = std::strtoull(digits.c_str(), &end, 10);
    if (errno == ERANGE || *end != '\0') continue;  // no 64-bit version: not a migration
    Migration& migration = set.migrations_[version];
    migration.version = version;
    std::optional<std::string>& slot = m[3].str() == "up" ? migration.up_file : migration.down_file;
    // Versions are compared as numbers, so "1_a.up.sql" and "01_b.up.sql" collide here.
    if (slot) return Status::Error(fmt::format("duplicate migration file: {}", file));
    slot = file;
    // The up file's name wins whichever file is read first; the down file's name serves only while
    // there is no other.
    if (migration.name.empty() || m[3].str() == "up") migration.name = m[2].str();
  }
  return set;
}

std::vector<std::string> MigrationSet::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : files_) names.push_back(entry.first);
  return names;
}

std::optional<std::string_view> MigrationSet::Text(std::string_view file) const {
  auto it = files_.find(file);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

std::vector<uint64_t> MigrationSet::Pending(std::optional<int64_t> after) const {
  std::vector<uint64_t> out;
  for (const auto& [version, migration] : migrations_) {
    // A version with only a down file has nothing to apply.
    if (!migration.up_file) continue;
    // With versions 1, 2 and 3 and `after` 1, the result is 2 and 3. The sign is tested before the
    // cast, because -1 would turn into the largest unsigned value and leave nothing pending.
    if (after && *after >= 0 && version <= uint64_t(*after)) continue;
    out.push_back(version);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Runner

Runner::Runner(sqlite3* db, const MigrationSet& set, RunnerOptions options)
    : db_(db), set_(set), options_(std::move(options)) {}

Status Runner::Exec(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a string_view does not promise. It runs all
  // statements of the text in turn and stops at the first error.
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc == SQLITE_OK) return Status::OK();
  // The text belongs to SQLite and is copied before it is freed; it can be null, and then the
  // general text for the code is used.
  std::string message = err ? err : sqlite3_errstr(rc);
  sqlite3_free(err);
  return Status::Coded(db::kSqlError, sqlite3_extended_errcode(db_), message);
}

Status Runner::Prepare() {
  QUELMAR_RETURN_IF_ERROR(Exec("SELECT 1"));
  return Exec(
      "CREATE TABLE IF NOT EXISTS schema_migrations (version uint64, dirty bool);"
      "CREATE UNIQUE INDEX IF NOT EXISTS version_unique ON schema_migrations (version);");
}

Result<std::optional<VersionState>> Runner::ReadVersion() { return QueryVersion(db_); }

Status Runner::SetVersion(int64_t version, bool dirty) {
  // Delete and insert share one transaction, so that a reader sees either the old row or the new
  // one and the table holds at most one. The caller must have no transaction open, as SQLite does
  // not nest BEGIN.
  QUELMAR_RETURN_IF_ERROR(Exec("BEGIN IMMEDIATE"));
  Status st = Exec("DELETE FROM schema_migrations");
  // Version -1 without the dirty mark leaves the table empty, which reads back as no version.
  if (st.ok() && (version >= 0 || dirty)) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, "INSERT INTO schema_migrations (version, dirty) VALUES (?, ?)", -1, &stmt,
                                nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_bind_int64(stmt, 1, version);
      sqlite3_bind_int(stmt, 2, dirty ? 1 : 0);
      rc = sqlite3_step(stmt);
    }
    // `rc` holds the failure of either the prepare or the step; SQLITE_DONE is the normal end of
    // an insert.
    if (rc != SQLITE_OK && rc != SQLITE_DONE) st = SqlError(db_, rc);
    sqlite3_finalize(stmt);
  }
  if (!st.ok()) {
    Exec("ROLLBACK").IgnoreError();
    return st;
  }
  return Exec("COMMIT");
}

Status Runner::Force(int64_t version) {
  // Runs no script: it only rewrites the version row and clears the dirty mark. -1 removes the
  // version altogether.
  if (version < -1) return Status::Error("version must be >= -1");
  std::lock_guard<std::mutex> lock(RunMutex());
  return SetVersion(version, false);
}

Status Runner::Up() {
  // The mutex is not recursive, so Up and Force must not call each other; SetVersion and Apply
  // take no lock and rely on the caller's.
  std::lock_guard<std::mutex> lock(RunMutex());
  auto current = ReadVersion();
  if (!current.ok()) return current.status();
  std::optional<int64_t> after;
  if (*current) {
    const VersionState& state = **current;
    if (state.dirty) return Status::Error(fmt::format("Dirty database version {}. Fix and force version.", state.version));
    // A recorded version that the set does not know means the database and this executable do not
    // match, so nothing is applied on top of it.
    if (state.version >= 0 && !set_.Has(uint64_t(state.version))) {
      return Status::Error(fmt::format("no migration found for version {}: file does not exist", state.version));
    }
    after = state.version;
  }
  // The first failure ends the run; versions applied before it stay applied.
  for (uint64_t version : set_.Pending(after)) {
    QUELMAR_RETURN_IF_ERROR(Apply(set_.migrations().at(version)));
  }
  return Status::OK();
}

Status Runner::Apply(const Migration& migration) {
  // `embedded` stays unchanged for the error text, while `script` is the copy that receives the
  // hash.
  std::string_view embedded = set_.Text(*migration.up_file).value_or("");
  std::string script(embedded);

  // The seed's password hash is made before anything of this step is written.
  if (migration.version == kAdminSeedVersion) {
    // The replacement below changes one place only, so a second marker would reach the database as
    // literal text.
    if (CountOf(script, kAdminPasswordMarker) != 1) {
      return Status::Error(fmt::format("migration {} must hold the password marker {} exactly once",
                                       migration.version, kAdminPasswordMarker));
    }
    if (!options_.admin_password_hash) {
      return Status::Error(fmt::format("migration {} needs an administrator password hash", migration.version));
    }
    auto hash = options_.admin_password_hash();
    if (!hash.ok()) return hash.status();
    // The hash is pasted into the SQL as plain text, so its form is checked first; the bcrypt
    // pattern admits no quote character.
    if (!IsSeedableHash(*hash)) {
      return Status::Error(fmt::format("migration {}: the administrator password hash is malformed", migration.version));
    }
    script.replace(script.find(kAdminPasswordMarker), kAdminPasswordMarker.size(), *hash);
  }

  int64_t version = int64_t(migration.version);
  // Committed on its own before the script starts. If the script fails or the process dies, the
  // mark remains and the next Up refuses to go on.
  QUELMAR_RETURN_IF_ERROR(SetVersion(version, true));
  // The script runs inside this transaction, so it must not contain a BEGIN of its own.
  Status st = Exec("BEGIN IMMEDIATE");
  if (st.ok()) st = Exec(script);
  if (st.ok()) st = Exec("COMMIT");
  if (!st.ok()) {
    // SQLite ends the transaction by itself on some errors, and a ROLLBACK without one would fail.
    if (!sqlite3_get_autocommit(db_)) Exec("ROLLBACK").IgnoreError();
    // The script as carried in the executable: the substituted hash stays out
    // of the message.
    return Status::Error(fmt::format("migration failed in version {}: {}\n{}", migration.version, st.message(),
                                     embedded));
  }
  return SetVersion(version, false);
}

// ---------------------------------------------------------------------------
// Helpers of the commands

Result<std::optional<VersionState>> PeekVersion(const std::string& path) {
  std::error_code ec;
  // A missing file counts as no version; the read-only open below would report it as an error and
  // does not create it.
  if (!std::filesystem::exists(path, ec)) return std::optional<VersionState>();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  if (rc != SQLITE_OK) {
    Status st = SqlError(db, rc);
    // A failed open can still leave a handle to be closed, and the error text has to be read from
    // it before that.
    sqlite3_close_v2(db);
    return st;
  }
  sqlite3_busy_timeout(db, 5000);
  Result<std::optional<VersionState>> out = std::optional<VersionState>();
  sqlite3_stmt* stmt = nullptr;
  // Looking for the table first lets a database that was never prepared report no version instead
  // of an SQL error.
  rc = sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_migrations'", -1,
                          &stmt, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    out = QueryVersion(db);
  } else if (rc != SQLITE_DONE) {
    out = SqlError(db, rc);
  }
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
  return out;
}

Result<std::string> AdminPasswordHashFromEnvironment() {
  const char* password = std::getenv(kAdminPasswordVariable);
  // A variable that is set but empty is treated like one that is not set.
  if (password == nullptr || *password == '\0') {
    return Status::Error(fmt::format(
        "{} is not set: the first migration creates the user admin with this password; set it and run again",
        kAdminPasswordVariable));
  }
  auto hash = auth::HashPassword(password);
  if (!hash.ok()) {
    if (hash.status().Is(auth::kPasswordTooLong)) {
      return Status::Error(fmt::format("{} is longer than {} bytes", kAdminPasswordVariable, auth::kMaxPasswordBytes));
    }
    return hash.status().Wrap(kAdminPasswordVariable);
  }
  // IsSeedableHash also accepts kLockedPasswordHash, so that value is excluded separately: this
  // path must yield the hash of the given password.
  if (!IsSeedableHash(*hash) || *hash == kLockedPasswordHash) {
    return Status::Error(fmt::format("{}: the password hash has an unexpected form", kAdminPasswordVariable));
  }
  return hash;
}

bool IsSeedableHash(std::string_view hash) {
  if (hash == kLockedPasswordHash) return true;
  // The prefix has 7 characters and 53 follow, so a match is exactly 60 characters long. Other
  // bcrypt variants and costs other than 10 are refused.
  static const std::regex kBcrypt(R"(^\$2a\$10\$[./A-Za-z0-9]{53}$)");
  return std::regex_match(hash.begin(), hash.end(), kBcrypt);
}

}  // namespace quelmar::migrate
