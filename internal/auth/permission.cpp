#include "internal/auth/permission.h"

namespace quelmar::auth {
namespace {

std::vector<std::string> Grant(std::string_view user, std::string_view resource, std::string_view action) {
  return {std::string(user), std::string(resource), std::string(action)};
}

}  // namespace

Status PermissionManager::LoadPolicy() {
  std::lock_guard<std::mutex> lock(mu_);
  return enforcer_->LoadPolicy();
}

Result<bool> PermissionManager::Enforce(std::string_view user, std::string_view resource, std::string_view action) {
  std::lock_guard<std::mutex> lock(mu_);
  QUELMAR_RETURN_IF_ERROR(enforcer_->Refresh());
  return enforcer_->Enforce(user, resource, action);
}

Result<bool> PermissionManager::IsCurrentUser(int64_t id, std::string_view name) {
  std::lock_guard<std::mutex> lock(mu_);
  QUELMAR_RETURN_IF_ERROR(enforcer_->Refresh());
  return enforcer_->IsCurrentUser(id, name);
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
  return *removed > 0;
}

Result<bool> PermissionManager::AddPermission(std::string_view user, std::string_view resource,
                                              std::string_view action) {
  bool added = false;
  QUELMAR_RETURN_IF_ERROR(db_->WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) {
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
  auto all = reader_->FindAll();
  if (!all.ok()) return all.status().Wrap("failed to fetch all permissions");
  return all;
}

Result<AllPermissions> PermissionManager::GetImplicitPermissionsForUser(std::string_view user) {
  if (user == kAdminUser) {
    auto all = GetAllPermissions();
    if (!all.ok()) return all.status().Wrap("failed to load admin permissions");
    return all;
  }
  std::lock_guard<std::mutex> lock(mu_);
  QUELMAR_RETURN_IF_ERROR(enforcer_->Refresh());
  return enforcer_->ImplicitPermissions(user);
}

void PermissionManager::Invalidate() {
  std::lock_guard<std::mutex> lock(mu_);
  enforcer_->Invalidate();
}

int64_t PermissionManager::load_count() {
  std::lock_guard<std::mutex> lock(mu_);
  return enforcer_->load_count();
}

}  // namespace quelmar::auth
