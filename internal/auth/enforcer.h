// The permission engine: the model, an immutable snapshot of the rows of
// `casbin_rule` and of the user names (id -> name, which tokens are checked
// against), and the way that snapshot follows the tables.
//
// Checks read the current snapshot (one atomic pointer load) and never take
// a lock or run a query. A refresh replaces the snapshot whole: it reads
// SQLite's `PRAGMA data_version` on a connection of its own, which changes
// whenever any other connection has committed to the file since the last
// read, and only then reads the rows again. One thread at a time refreshes;
// a check that finds a refresh running goes on with the snapshot it has, so
// a change committed a moment ago may be seen a moment later by a check
// running alongside the refresh, but checks never queue behind each other.
// Rows written by another process, by hand or by a transaction of this
// process take effect at the next refresh; a rolled-back transaction changes
// nothing. Nothing ever writes through the watch connection (its own commits
// would not move data_version).
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/auth/policy_engine.h"
#include "internal/auth/repository.h"
#include "internal/core/status.h"
#include "internal/database/database.h"

namespace quelmar::auth {

// Everything a check reads, built together by one refresh and never changed
// after. Facts that checks or answers need beside the rules are added here
// and read in Enforcer::ReadSnapshot, so they stay consistent with the rules.
struct PolicySnapshot {
  explicit PolicySnapshot(PolicyModel model) : engine(std::move(model)) {}

  PolicyEngine engine;
  // User id -> current name: a token holds only for the user it names under
  // that user's current name.
  UserNames user_names;
  int64_t version = 0;  // data_version read before the rows
  int64_t own_changes = 0;  // this process's policy and user commits counted before the rows
  // Not OK when the rows could not be read: every check answers this error
  // ("failed to load policy: ...") until a refresh succeeds.
  Status failure;
};

class Enforcer {
 public:
  // Parses the model text, opens the watch connection on the file of `db`
  // and loads every row. `db` must outlive the enforcer.
  static Result<std::unique_ptr<Enforcer>> New(db::Database& db, std::string_view model_text);
  ~Enforcer();

  // Reads every row now, waiting for a refresh in progress ("failed to load
  // policy: ..." on failure).
  Status LoadPolicy();
  // Replaces the snapshot when another connection committed since it was
  // read, or after Invalidate() or a failed read. Returns at once when
  // another thread is refreshing, unless this process has committed a
  // change of grants or users since the snapshot was read: a check that
  // follows such a commit waits for a snapshot that holds it (a user just
  // created or renamed is never judged by the rows before).
  void Refresh();
  // The next refresh reads the rows whatever data_version says.
  void Invalidate() { invalidated_.store(true); }

  // The snapshot checks read now; never null. Each thread keeps the one it
  // read last and takes it again only after a refresh published another, so
  // the many checks in between share no written memory: a load of the
  // shared pointer itself takes a lock word every thread writes.
  std::shared_ptr<const PolicySnapshot> Current() const;

  // Checks against the current snapshot (Refresh() first to follow the file).
  Result<bool> Enforce(std::string_view subject, std::string_view object, std::string_view action) const;

  db::Database& database() const { return *db_; }
  // How many full reads happened; for tests and benchmarks.
  int64_t load_count() const { return load_count_.load(); }

 private:
  Enforcer(db::Database& db, PolicyModel model, sqlite3* conn);
  // Reads a whole snapshot on the watch connection. Requires refresh_mu_.
  std::shared_ptr<const PolicySnapshot> ReadSnapshot(Result<int64_t> version, int64_t own_changes);
  void RefreshLocked(bool force);
  void Publish(std::shared_ptr<const PolicySnapshot> snapshot);

  db::Database* const db_;
  const PolicyModel model_;
  std::mutex refresh_mu_;  // one refresher at a time; checks never take it
  sqlite3* const conn_;    // the watch connection; used only under refresh_mu_
  std::unique_ptr<PolicyReader> reader_;  // on conn_; used only under refresh_mu_
  std::atomic<std::shared_ptr<const PolicySnapshot>> snapshot_;
  // Moves after every publication; with the instance number it tells a
  // thread whether the snapshot it holds is still the current one.
  std::atomic<uint64_t> generation_{0};
  const uint64_t instance_;
  std::atomic<int64_t> published_own_changes_{0};  // own_changes of the current snapshot
  std::atomic<bool> invalidated_{false};
  std::atomic<int64_t> load_count_{0};
  std::atomic<int64_t> own_changes_{0};  // commits of this process to casbin_rule or users
  std::shared_ptr<void> watch_;          // counts them; released before the database goes
};

// The engine of the server: the built-in model text (file set "model",
// "model.conf") over the rows of `casbin_rule`. Any failure reads
// "failed to read model.conf file: <cause>".
Result<std::unique_ptr<Enforcer>> NewEnforcerFromBuiltInModel(db::Database& db);

}  // namespace quelmar::auth
