/*
 * Stores access rules in SQLite and reads them back. Writes run on the caller's connection, pass
 * their values through CheckValues first, and bind them as parameters. The reader keeps prepared
 * statements on one raw connection: a call gets its statement from Statement, steps it, records
 * any failure and then resets it for the next call. FindAll goes through the repository base
 * instead and groups the permission pairs by resource.
 */
#include "internal/auth/repository.h"

#include "fmt/format.h"

namespace quelmar::auth {
namespace {

// Column names come only from this list.
constexpr const char* kValueColumns[] = {"v0", "v1", "v2", "v3", "v4", "v5"};
constexpr size_t kValueCount = 6;

// Refuses an empty list as well as one that runs past v5: offset 4 with three values gives 7, more
// than 6. RemoveFilteredPolicy relies on this bound when it indexes kValueColumns.
Status CheckValues(const std::vector<std::string>& values, size_t offset) {
  if (values.empty() || offset + values.size() > kValueCount) {
    return Status::Error(fmt::format("a policy row has at most {} values", kValueCount));
  }
  return Status::OK();
}

// All six values of a row: the given ones, then empty texts.
db::Params RowParams(std::string_view ptype, const std::vector<std::string>& values) {
  // The padding matters because in SQL NULL equals nothing: with NULLs in the unused columns,
  // RemovePolicy would miss short rows.
  db::Params params{ptype};
  for (size_t i = 0; i < kValueCount; ++i) params.emplace_back(i < values.size() ? values[i] : std::string());
  return params;
}

// The extended code and the text describe the connection's last error, so call this before
// anything else uses the connection.
Status SqliteError(sqlite3* conn, int rc) {
  return Status::Coded(db::kSqlError, sqlite3_extended_errcode(conn), conn ? sqlite3_errmsg(conn) : sqlite3_errstr(rc));
}

}  // namespace

Result<bool> PolicyStore::AddPolicy(db::Conn& conn, std::string_view ptype, const std::vector<std::string>& values) {
  QUELMAR_RETURN_IF_ERROR(CheckValues(values, 0));
  auto changed = conn.Exec(
      "INSERT INTO casbin_rule (ptype, v0, v1, v2, v3, v4, v5) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING",
      RowParams(ptype, values));
  if (!changed.ok()) return changed.status();
  // Zero changed rows means the conflict clause skipped a duplicate.
  return *changed > 0;
}

// Compares all six columns, so removing (a, b) leaves (a, b, c) in place.
Result<bool> PolicyStore::RemovePolicy(db::Conn& conn, std::string_view ptype,
                                       const std::vector<std::string>& values) {
  QUELMAR_RETURN_IF_ERROR(CheckValues(values, 0));
  auto changed = conn.Exec(
      "DELETE FROM casbin_rule WHERE ptype = ? AND v0 = ? AND v1 = ? AND v2 = ? AND v3 = ? AND v4 = ? AND v5 = ?",
      RowParams(ptype, values));
  if (!changed.ok()) return changed.status();
  return *changed > 0;
}

Result<int64_t> PolicyStore::RemoveFilteredPolicy(db::Conn& conn, std::string_view ptype, int field_index,
                                                  const std::vector<std::string>& values) {
  // Must come before the cast below, which would turn -1 into a huge offset.
  if (field_index < 0) return Status::Error("a policy filter starts at field 0 or later");
  QUELMAR_RETURN_IF_ERROR(CheckValues(values, size_t(field_index)));
  std::string sql = "DELETE FROM casbin_rule WHERE ptype = ?";
  db::Params params{ptype};
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i].empty()) continue;  // matches anything
    // With field_index 1 and values {"", "read"}, the first value is skipped and the second adds "
    // AND v2 = ?". Text and parameter are added together, so they stay in step.
    sql += fmt::format(" AND {} = ?", kValueColumns[size_t(field_index) + i]);
    params.emplace_back(values[i]);
  }
  if (params.size() == 1) return Status::Error("a policy filter needs at least one non-empty value");
  return conn.Exec(sql, params);
}

PolicyReader::~PolicyReader() {
  // Finalizing a null statement does nothing, so slots never used are fine. The connection is not
  // closed here and must still be open at this point.
  sqlite3_finalize(load_);
  sqlite3_finalize(users_);
  sqlite3_finalize(version_);
}

Result<sqlite3_stmt*> PolicyReader::Statement(sqlite3_stmt*& slot, const char* sql) {
  // The slot is the member itself: prepared on first use, reused afterwards, and left null by a
  // failure so that the next call tries again.
  if (slot == nullptr) {
    int rc = sqlite3_prepare_v3(conn_, sql, -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr);
    if (rc != SQLITE_OK) {
      slot = nullptr;
      return SqliteError(conn_, rc);
    }
  }
  return slot;
}

Result<std::vector<PolicyRow>> PolicyReader::LoadAll() {
  auto stmt = Statement(load_, "SELECT ptype, v0, v1, v2, v3, v4, v5 FROM casbin_rule ORDER BY id");
  if (!stmt.ok()) return stmt.status();
  std::vector<PolicyRow> rows;
  int rc;
  while ((rc = sqlite3_step(*stmt)) == SQLITE_ROW) {
    PolicyRow row;
    auto text = [&](int i) {
      auto* p = reinterpret_cast<const char*>(sqlite3_column_text(*stmt, i));
      return p ? std::string(p, size_t(sqlite3_column_bytes(*stmt, i))) : std::string();
    };
    row.ptype = text(0);
    // Column 0 is ptype, so v[i] sits in column i + 1.
    for (size_t i = 0; i < kValueCount; ++i) row.v[i] = text(int(i) + 1);
    rows.push_back(std::move(row));
  }
  // Built before the reset, because SqliteError asks the connection for its last error. Rows read
  // before a failure are dropped, never returned as a partial list.
  Status st = rc == SQLITE_DONE ? Status::OK() : SqliteError(conn_, rc);
  sqlite3_reset(*stmt);
  if (!st.ok()) return st;
  return rows;
}

Result<UserNames> PolicyReader::LoadUserNames() {
  auto stmt = Statement(users_, "SELECT id, username FROM users");
  if (!stmt.ok()) return stmt.status();
  UserNames names;
  int rc;
  while ((rc = sqlite3_step(*stmt)) == SQLITE_ROW) {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(*stmt, 1));
    names.emplace(sqlite3_column_int64(*stmt, 0),
                  p ? std::string(p, size_t(sqlite3_column_bytes(*stmt, 1))) : std::string());
  }
  Status st = rc == SQLITE_DONE ? Status::OK() : SqliteError(conn_, rc);
  sqlite3_reset(*stmt);
  if (!st.ok()) return st;
  return names;
}

Result<int64_t> PolicyReader::DataVersion() {
  auto stmt = Statement(version_, "PRAGMA data_version");
  if (!stmt.ok()) return stmt.status();
  int rc = sqlite3_step(*stmt);
  if (rc != SQLITE_ROW) {
    Status st = SqliteError(conn_, rc);
    sqlite3_reset(*stmt);
    return st;
  }
  int64_t version = sqlite3_column_int64(*stmt, 0);
  // Only one row was stepped, so the statement is still active. Without the reset the next call
  // would step to SQLITE_DONE and report an error.
  sqlite3_reset(*stmt);
  return version;
}

Result<AllPermissions> PermissionRepository::FindAll() const {
  AllPermissions out;
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& c) {
    // Rows are appended as they arrive, so this order is what sorts the actions within a resource.
    return c.Query("SELECT resource, permission_type FROM permissions ORDER BY resource ASC, permission_type ASC", {},
                   [&](const db::Row& row) {
                     out[row.Text(0)].push_back(row.Text(1));
                     return Status::OK();
                   });
  }));
  return out;
}

}  // namespace quelmar::auth
