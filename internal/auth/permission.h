// Permission checks on (user name, resource, action) and the grants behind
// them, shared by every request thread.
//
// Grants are rows ("p", user name, resource, action) of `casbin_rule`. They
// are written through a connection of the caller's transaction, so that a
// user and its grants commit or roll back together; the engine's snapshot
// picks committed changes up at the next refresh (see enforcer.h) and never
// sees what a rolled-back transaction wrote.
//
// Checks take no lock and run no query: they read the enforcer's immutable
// snapshot, after offering to refresh it (which returns at once when another
// thread is refreshing).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/auth/enforcer.h"
#include "internal/auth/policy_engine.h"
#include "internal/auth/repository.h"
#include "internal/core/status.h"
#include "internal/database/database.h"

namespace quelmar::auth {

// The user that passes every check and holds every pair of the catalogue.
inline constexpr std::string_view kAdminUser = "admin";

// Field numbers of a grant for RemoveFilteredPolicy.
inline constexpr int kFieldUser = 0;
inline constexpr int kFieldResource = 1;
inline constexpr int kFieldAction = 2;

class PermissionManager {
 public:
  // `reader` must outlive the manager.
  PermissionManager(std::unique_ptr<Enforcer> enforcer, const PermissionReader& reader)
      : db_(&enforcer->database()), enforcer_(std::move(enforcer)), reader_(&reader) {}

  // Reads every policy row again.
  Status LoadPolicy();

  // Whether `user` may perform `action` on `resource`. Errors ("failed to
  // load policy: ...") mean the answer is unknown: refuse the request.
  Result<bool> Enforce(std::string_view user, std::string_view resource, std::string_view action);

  // Refreshes the snapshot as Enforce does, for a check that asks no grant
  // (then IsCurrentUser): true, or the error that makes every check fail.
  Result<bool> RefreshedForChecks();

  // Whether user `id` exists and still has the name `name`: a token is
  // good only for the user it was given to under the name it was given
  // with. Reads the snapshot as the last refresh left it, so call it after
  // Enforce (which refreshes), as the permission wrapper does; errors as
  // for Enforce.
  Result<bool> IsCurrentUser(int64_t id, std::string_view name) const;

  // Grant writes inside the caller's transaction (`tx` is its connection).
  // They take effect for checks once that transaction commits. Database
  // errors come back unchanged.
  //
  // Adds ("p", user, resource, action); false when the row exists already.
  Result<bool> AddPermission(db::Conn& tx, std::string_view user, std::string_view resource,
                             std::string_view action);
  // Removes that row; false when there was none.
  Result<bool> RemovePermission(db::Conn& tx, std::string_view user, std::string_view resource,
                                std::string_view action);
  // Removes every grant whose fields from `field_index` on (kFieldUser,
  // kFieldResource, kFieldAction) equal `values`; an empty value matches
  // anything, but at least one value must be non-empty. True when any row
  // was removed.
  Result<bool> RemoveFilteredPolicy(db::Conn& tx, int field_index, const std::vector<std::string>& values);

  // The same writes in a transaction of their own.
  Result<bool> AddPermission(std::string_view user, std::string_view resource, std::string_view action);
  Result<bool> RemovePermission(std::string_view user, std::string_view resource, std::string_view action);
  Result<bool> RemoveFilteredPolicy(int field_index, const std::vector<std::string>& values);

  // The whole catalogue of grantable pairs (takes no lock).
  Result<AllPermissions> GetAllPermissions() const;

  // The user's grants per resource, actions sorted ascending; for "admin"
  // the whole catalogue.
  Result<AllPermissions> GetImplicitPermissionsForUser(std::string_view user);

  // The next check reads every row again whatever the file says.
  void Invalidate();

  // For tests and benchmarks: full reads of the policy rows so far.
  int64_t load_count() const;

 private:
  db::Database* const db_;  // for writes in a transaction of their own
  const std::unique_ptr<Enforcer> enforcer_;  // safe from any thread
  const PermissionReader* const reader_;
};

inline std::unique_ptr<PermissionManager> NewPermissionManager(std::unique_ptr<Enforcer> enforcer,
                                                               const PermissionReader& reader) {
  return std::make_unique<PermissionManager>(std::move(enforcer), reader);
}

}  // namespace quelmar::auth
