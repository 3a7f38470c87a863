// The permission engine: the model, an in-memory snapshot of the rows of
// `casbin_rule` and of the user names (id -> name, which tokens are checked
// against), and the way that snapshot follows the tables.
//
// The snapshot is read on a connection of its own. Before a check, SQLite's
// `PRAGMA data_version` on that connection says whether any other
// connection has committed to the file since the last read; only then are
// the rows read again. So rows written by another process, by hand, or by a
// transaction of this process take effect at the next check, a rolled-back
// transaction changes nothing, and an unchanged file costs one pragma.
// Nothing ever writes through the snapshot connection (its own commits
// would not move data_version).
//
// Not synchronised: the permission manager serialises every use.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/auth/policy_engine.h"
#include "internal/auth/repository.h"
#include "internal/core/status.h"
#include "internal/database/database.h"

namespace quelmar::auth {

class Enforcer {
 public:
  // Parses the model text, opens the snapshot connection on the file of
  // `db` and loads every row. `db` must outlive the enforcer.
  static Result<std::unique_ptr<Enforcer>> New(db::Database& db, std::string_view model_text);

  // Reads every row now ("failed to load policy: ..." on failure).
  Status LoadPolicy();
  // Reads the rows again when another connection committed since the last
  // read, or after Invalidate() or a failed read.
  Status Refresh();
  // The next Refresh() reads the rows whatever data_version says.
  void Invalidate() { loaded_ = false; }

  // Checks against the snapshot as it is (call Refresh() first).
  Result<bool> Enforce(std::string_view subject, std::string_view object, std::string_view action) const;
  AllPermissions ImplicitPermissions(std::string_view user) const { return engine_.ImplicitPermissions(user); }
  // Whether user `id` exists and is named `name` now (call Refresh() first).
  bool IsCurrentUser(int64_t id, std::string_view name) const;

  db::Database& database() const { return *db_; }
  // How many full reads happened; for tests and benchmarks.
  int64_t load_count() const { return load_count_; }

 private:
  struct CloseConn {
    void operator()(sqlite3* c) const { sqlite3_close_v2(c); }
  };
  Enforcer(db::Database& db, PolicyEngine engine, sqlite3* conn)
      : db_(&db), engine_(std::move(engine)), conn_(conn), reader_(conn) {}

  db::Database* db_;
  PolicyEngine engine_;
  std::unique_ptr<sqlite3, CloseConn> conn_;  // declared before reader_: closed after it
  PolicyReader reader_;
  UserNames user_names_;  // read with the rows, by the same Refresh()
  bool loaded_ = false;
  int64_t version_ = 0;  // data_version when the rows were last read
  int64_t load_count_ = 0;
};

// The engine of the server: the built-in model text (file set "model",
// "model.conf") over the rows of `casbin_rule`. Any failure reads
// "failed to read model.conf file: <cause>".
Result<std::unique_ptr<Enforcer>> NewEnforcerFromBuiltInModel(db::Database& db);

}  // namespace quelmar::auth
