// The schema-migration runner.
//
// The schema is defined by numbered SQL scripts carried in the executable:
// "<version>_<name>.up.sql" and "<version>_<name>.down.sql". The applied
// version is kept in the table schema_migrations of the same file (at most
// one row: version, dirty). Up scripts run in ascending version order, each
// as one multi-statement execution inside one transaction; the version row is
// marked dirty before a script and clean after it, so a failed script leaves
// (version, dirty) behind and further runs refuse until an operator forces a
// version. The runner opens and commits the transaction around each script,
// so a script holds no BEGIN or COMMIT of its own.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/status.h"
#include "internal/embed/embed.h"

namespace quelmar::migrate {

// The migration that seeds user 1 "admin". Its up script holds the marker
// below once, inside quotes, where the password hash goes.
inline constexpr uint64_t kAdminSeedVersion = 1660664445398;
inline constexpr std::string_view kAdminPasswordMarker = "{{QUELMAR_ADMIN_PASSWORD_HASH}}";
// Stands in for the hash where no password is wanted (a reference database):
// no password ever verifies against it.
inline constexpr std::string_view kLockedPasswordHash = "!";
// The variable that holds the initial administrator password.
inline constexpr const char* kAdminPasswordVariable = "QUELMAR_ADMIN_PASSWORD";

struct Migration {
  uint64_t version = 0;
  std::string name;  // the part between "<version>_" and ".up.sql"
  std::optional<std::string> up_file;
  std::optional<std::string> down_file;
};

// The scripts of a file set, read by their names.
class MigrationSet {
 public:
  // The texts the set views must outlive it (the built-in set always does).
  // Names that do not read as "<digits>_<name>.<up|down>.<ext>" are ignored;
  // two scripts of the same version and direction are refused with
  // "duplicate migration file: %s".
  static Result<MigrationSet> Read(const embed::FileSet& files);

  // Every file name of the set, in name order.
  std::vector<std::string> Names() const;
  // The text of a file of the set.
  std::optional<std::string_view> Text(std::string_view file) const;
  // Migrations by version.
  const std::map<uint64_t, Migration>& migrations() const { return migrations_; }
  bool Has(uint64_t version) const { return migrations_.count(version) > 0; }
  // Versions with an up script above `after` (all of them for none), ascending.
  std::vector<uint64_t> Pending(std::optional<int64_t> after) const;

 private:
  embed::FileSet files_;  // names and views of the texts, which the caller keeps
  std::map<uint64_t, Migration> migrations_;
};

// The row of schema_migrations.
struct VersionState {
  int64_t version = 0;
  bool dirty = false;
  friend bool operator==(const VersionState&, const VersionState&) = default;
};

struct RunnerOptions {
  // The text put in place of kAdminPasswordMarker: a "$2a$10$" bcrypt hash or
  // kLockedPasswordHash. Called at most once, just before the seed migration
  // runs; an error stops the run there. Unset: the seed migration is refused.
  std::function<Result<std::string>()> admin_password_hash;
};

class Runner {
 public:
  // `db` is a plain connection (db::OpenPlain) that the caller owns and
  // closes; `set` must outlive the runner.
  Runner(sqlite3* db, const MigrationSet& set, RunnerOptions options = {});

  // Checks that the database answers and creates the version table and its
  // unique index when missing.
  Status Prepare();
  // The version row; none when the table is empty.
  Result<std::optional<VersionState>> ReadVersion();
  // In one transaction: empties the table, then records (version, dirty)
  // unless version is -1 and dirty is false (the version is then none).
  Status SetVersion(int64_t version, bool dirty);
  // Applies every pending up script. Nothing pending is no error.
  Status Up();
  // Records (version, clean) without running anything; -1 means none.
  Status Force(int64_t version);

 private:
  Status Apply(const Migration& migration);
  Status Exec(std::string_view sql);

  sqlite3* db_;
  const MigrationSet& set_;
  RunnerOptions options_;
};

// The version row of the file at `path`, read without writing anything:
// none when the file, the table or the row is missing.
Result<std::optional<VersionState>> PeekVersion(const std::string& path);

// The seed's password hash from QUELMAR_ADMIN_PASSWORD: refuses an unset or
// empty variable and a password over 72 bytes, with messages naming it.
Result<std::string> AdminPasswordHashFromEnvironment();

// Whether `hash` may replace the marker: a "$2a$10$" hash of the exact bcrypt
// form, or kLockedPasswordHash.
bool IsSeedableHash(std::string_view hash);

}  // namespace quelmar::migrate
