// Brings a fresh database file to a chosen schema version by running the
// built-in up (or down) scripts in version order, each in its own
// transaction, the way the migration runner does. The administrator's
// password marker is replaced with a fixed test hash.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/status.h"
#include "internal/database/database.h"
#include "internal/embed/embed.h"
#include "tests/support/journal_mode.h"

namespace quelmar::testing {

inline constexpr std::string_view kAdminHashMarker = "{{QUELMAR_ADMIN_PASSWORD_HASH}}";
// Not the hash of any real password; only its passage into the seed row counts.
inline constexpr std::string_view kTestAdminHash =
    "$2a$10$schemaTestsOnlyXXXXXXXuQ9pZ7bD1rV0cW8yT5eL3kN2mF6hJ4sG";

inline constexpr uint64_t kLatestVersion = 1782700000000;

struct Migration {
  uint64_t version = 0;
  std::string name;
  std::string_view up;
  std::string_view down;
};

// The built-in set, in ascending version order.
inline std::vector<Migration> BuiltInMigrations() {
  static const std::regex kPattern(R"(^([0-9]+)_(.*)\.(down|up)\.(.*)$)");
  std::vector<Migration> out;
  for (const auto& [file, text] : embed::GetSet("migrations")) {
    std::smatch m;
    if (!std::regex_match(file, m, kPattern)) continue;
    uint64_t version = std::stoull(m[1].str());
    if (out.empty() || out.back().version != version) out.push_back({version, m[2].str(), {}, {}});
    (m[3] == "up" ? out.back().up : out.back().down) = text;
  }
  return out;
}

inline std::string WithTestHash(std::string_view script) {
  std::string text(script);
  for (size_t at = text.find(kAdminHashMarker); at != std::string::npos; at = text.find(kAdminHashMarker, at)) {
    text.replace(at, kAdminHashMarker.size(), kTestAdminHash);
    at += kAdminHashMarker.size();
  }
  return text;
}

// Runs one script whole or not at all on a plain connection.
inline Status RunScript(const std::string& path, const std::string& script) {
  auto db = db::OpenPlain(path);
  if (!db.ok()) return db.status();
  auto exec = [&](const std::string& sql) -> Status {
    char* err = nullptr;
    if (sqlite3_exec(*db, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return Status::OK();
    Status st = Status::Error(err ? err : "sqlite3_exec failed");
    sqlite3_free(err);
    return st;
  };
  Status st = exec("BEGIN IMMEDIATE");
  if (st.ok()) st = exec(script);
  if (st.ok()) st = exec("COMMIT");
  if (!st.ok()) exec("ROLLBACK").IgnoreError();
  sqlite3_close_v2(*db);
  return st;
}

// Applies the up scripts of the versions in (after, last]; a new file
// (`after` 0) first gets the tests' journal mode.
inline Status MigrateUp(const std::string& path, uint64_t last = kLatestVersion, uint64_t after = 0) {
  if (after == 0) QUELMAR_RETURN_IF_ERROR(UseTestJournalMode(path));
  for (const auto& m : BuiltInMigrations()) {
    if (m.version <= after || m.version > last) continue;
    QUELMAR_RETURN_IF_ERROR(RunScript(path, WithTestHash(m.up)).Wrap(m.name));
  }
  return Status::OK();
}

// Applies the down scripts of the versions in [first, latest], newest first.
inline Status MigrateDown(const std::string& path, uint64_t first) {
  auto all = BuiltInMigrations();
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (it->version < first) continue;
    QUELMAR_RETURN_IF_ERROR(RunScript(path, std::string(it->down)).Wrap(it->name));
  }
  return Status::OK();
}

// Every row of a query as its columns joined by "|", NULL written as NULL.
inline std::vector<std::string> Rows(db::Conn& conn, std::string_view sql, const db::Params& params = {}) {
  std::vector<std::string> rows;
  Status st = conn.Query(sql, params, [&](const db::Row& row) {
    std::string line;
    for (int i = 0; i < row.size(); ++i) {
      if (i > 0) line += '|';
      line += row.IsNull(i) ? "NULL" : row.Text(i);
    }
    rows.push_back(std::move(line));
    return Status::OK();
  });
  if (!st.ok()) rows.push_back("error: " + st.message());
  return rows;
}

}  // namespace quelmar::testing
