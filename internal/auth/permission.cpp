/*
 * Ties the permission operations to two sources. Checks go through the enforcer's in-memory
 * snapshot, refreshed first except in IsCurrentUser, while grants are written to the database
 * through PolicyStore. The writes taking a db::Conn join the caller's transaction; the overloads
 * without one open their own and delegate. A committed write reaches the checks when the enforcer
 * next refreshes.
 */
#include "internal/auth/permission.h"

namespace quelmar::auth {
namespace {

// Builds the rule fields in the order user, resource, action, the same order in which Enforce
// hands them to the engine.
std::vector<std::string> Grant(std::string_view user, std::string_view resource, std::string_view action) {
  return {std::string(user), std::string(resource), std::string(action)};
}

}  // namespace

Status PermissionManager::LoadPolicy() { return enforcer_->LoadPolicy(); }

Result<bool> PermissionManager::Enforce(std::string_view user, std::string_view resource, std::string_view action) {
  // After a commit of grants by this process, this waits for a snapshot that includes it, so a
  // permission just added counts in the check below.
  enforcer_->Refresh();
  return enforcer_->Enforce(user, resource, action);
}

// Yields true or an error, never false: it reports whether a usable snapshot exists, not whether
// anything is allowed.
Result<bool> PermissionManager::RefreshedForChecks() {
  enforcer_->Refresh();
  std::shared_ptr<const PolicySnapshot> snap = enforcer_->Current();
  if (!snap->failure.ok()) return snap->failure;
  return true;
}

Result<bool> PermissionManager::IsCurrentUser(int64_t id, std::string_view name) const {
  // No refresh happens here, so call RefreshedForChecks first to follow recent changes. If user 5
  // was renamed from "ann" to "eve", (5, "ann") gives false, as does an unknown id; a failed load
  // gives an error instead.
  std::shared_ptr<const PolicySnapshot> snap = enforcer_->Current();
  if (!snap->failure.ok()) return snap->failure;
  auto it = snap->user_names.find(id);
  return it != snap->user_names.end() && it->second == name;
}

// The writes touch only the caller's connection, never the snapshot, so
// they take no lock: a slow transaction must not hold up every check.
Result<bool> PermissionManager::AddPermission(db::Conn& tx, std::string_view user, std::string_view resource,
                                              std::string_view action) {
  return PolicyStore::AddPolicy(tx, "p", Grant(user, resource, action));
}

Result<bool> PermissionManager::RemovePermission(db::Conn& tx, std::string_view user, std::string_view resource,
                                                 std::string_view action) {
  return PolicyStore::RemovePolicy(tx, "p", Grant(user, resource, action));
}

Result<bool> PermissionManager::RemoveFilteredPolicy(db::Conn& tx, int field_index,
                                                     const std::vector<std::string>& values) {
  auto removed = PolicyStore::RemoveFilteredPolicy(tx, "p", field_index, values);
  if (!removed.ok()) return removed.status();
  // The number of removed rows is reduced to whether there were any; matching nothing is false,
  // not an error.
  return *removed > 0;
}

Result<bool> PermissionManager::AddPermission(std::string_view user, std::string_view resource,
                                              std::string_view action) {
  bool added = false;
  // The callback can only return a Status, so the answer leaves through the captured variable. If
  // the transaction as a whole fails, the error is returned and a true already stored there is
  // dropped.
  QUELMAR_RETURN_IF_ERROR(db_->WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) {
    // Passing tx selects the overload that works on the caller's connection, so this does not call
    // itself.
    auto r = AddPermission(tx, user, resource, action);
    if (r.ok()) added = *r;
    return r.status();
  }));
  return added;
}

Result<bool> PermissionManager::RemovePermission(std::string_view user, std::string_view resource,
                                                 std::string_view action) {
  bool removed = false;
  QUELMAR_RETURN_IF_ERROR(db_->WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) {
    auto r = RemovePermission(tx, user, resource, action);
    if (r.ok()) removed = *r;
    return r.status();
  }));
  return removed;
}

Result<bool> PermissionManager::RemoveFilteredPolicy(int field_index, const std::vector<std::string>& values) {
  bool removed = false;
  QUELMAR_RETURN_IF_ERROR(db_->WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) {
    auto r = RemoveFilteredPolicy(tx, field_index, values);
    if (r.ok()) removed = *r;
    return r.status();
  }));
  return removed;
}

Result<AllPermissions> PermissionManager::GetAllPermissions() const {
  // Reads through reader_ and not the snapshot, so the list does not depend on a refresh or on a
  // failed policy load.
  auto all = reader_->FindAll();
  if (!all.ok()) return all.status().Wrap("failed to fetch all permissions");
  return all;
}

Result<AllPermissions> PermissionManager::GetImplicitPermissionsForUser(std::string_view user) {
  // The admin user is answered with the full list instead of the engine's result for that name.
  // The match is exact, and no snapshot is consulted on this path.
  if (user == kAdminUser) {
    auto all = GetAllPermissions();
    if (!all.ok()) return all.status().Wrap("failed to load admin permissions");
    return all;
  }
  enforcer_->Refresh();
  // Holding the pointer keeps this snapshot alive while the engine works, even if a refresh
  // publishes another meanwhile.
  std::shared_ptr<const PolicySnapshot> snap = enforcer_->Current();
  if (!snap->failure.ok()) return snap->failure;
  return snap->engine.ImplicitPermissions(user);
}

// Only sets a mark; the rows are read again at the next refresh that gets the lock.
void PermissionManager::Invalidate() { enforcer_->Invalidate(); }

int64_t PermissionManager::load_count() const { return enforcer_->load_count(); }

}  // namespace quelmar::auth
