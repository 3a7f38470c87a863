// What the access layer keeps in the database: the policy rows of
// `casbin_rule` and the catalogue of grantable pairs in `permissions`.
//
// Both tables come from the migrations; nothing here creates or alters them.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/auth/policy_engine.h"
#include "internal/core/status.h"
#include "internal/database/database.h"
#include "internal/database/repository.h"

namespace quelmar::auth {

// Writes of policy rows. Each runs on the connection it is given, normally
// one inside the caller's transaction, so the rows commit or roll back with
// the caller's other writes. Values a row does not use are stored as empty
// texts, never NULL.
class PolicyStore {
 public:
  // Adds (ptype, values...); false when that row already exists.
  static Result<bool> AddPolicy(db::Conn& conn, std::string_view ptype, const std::vector<std::string>& values);
  // Removes exactly that row; false when there was none.
  static Result<bool> RemovePolicy(db::Conn& conn, std::string_view ptype, const std::vector<std::string>& values);
  // Removes every row of `ptype` whose columns from v<field_index> on equal
  // `values`; an empty value matches anything. Refuses a filter without any
  // non-empty value (it would remove every row). Returns the rows removed.
  static Result<int64_t> RemoveFilteredPolicy(db::Conn& conn, std::string_view ptype, int field_index,
                                              const std::vector<std::string>& values);
};

// User id -> the user's current name, as `users` holds them.
using UserNames = std::unordered_map<int64_t, std::string>;

// Reads every row of `casbin_rule` (and the user names) on a raw connection that stays open for
// the life of the reader. Not synchronised.
class PolicyReader {
 public:
  explicit PolicyReader(sqlite3* conn) : conn_(conn) {}
  ~PolicyReader();
  PolicyReader(const PolicyReader&) = delete;
  PolicyReader& operator=(const PolicyReader&) = delete;

  Result<std::vector<PolicyRow>> LoadAll();
  // The id and name of every row of `users`.
  Result<UserNames> LoadUserNames();
  // SQLite's data_version of this connection: it changes whenever another
  // connection (of this process or another) has committed to the file.
  Result<int64_t> DataVersion();

 private:
  Result<sqlite3_stmt*> Statement(sqlite3_stmt*& slot, const char* sql);

  sqlite3* conn_;
  sqlite3_stmt* load_ = nullptr;
  sqlite3_stmt* users_ = nullptr;
  sqlite3_stmt* version_ = nullptr;
};

// The catalogue reader of the permission manager.
class PermissionReader {
 public:
  virtual ~PermissionReader() = default;
  // Every pair of `permissions`, per resource, resources and actions ascending.
  virtual Result<AllPermissions> FindAll() const = 0;
};

// The catalogue reader as a repository of the kit: a pooled connection per
// read, or, bound with WithTx, the caller's transaction.
class PermissionRepository final : public PermissionReader, public db::Repository<PermissionRepository> {
 public:
  using Repository::Repository;
  Result<AllPermissions> FindAll() const override;
};

// `db` must outlive the repository.
inline PermissionRepository NewPermissionRepository(db::Database& db) { return PermissionRepository(db); }

}  // namespace quelmar::auth
