// The in-memory side of the permission engine: the model and one snapshot
// of the policy and role rows, indexed for checks. Not synchronised: the
// enforcer that owns it serialises every use.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/auth/policy_model.h"

namespace quelmar::auth {

// One row of `casbin_rule`: its ptype and its six value columns.
struct PolicyRow {
  std::string ptype;
  std::array<std::string, 6> v;
};

// Resource -> actions.
using AllPermissions = std::map<std::string, std::vector<std::string>>;

class PolicyEngine final : private RoleResolver {
 public:
  explicit PolicyEngine(PolicyModel model);
  PolicyEngine(PolicyEngine&&) = default;

  const PolicyModel& model() const { return model_; }

  // Replaces every row held. Rows of a ptype the model does not define are
  // kept out.
  void SetRows(std::vector<PolicyRow> rows);

  // Whether the model allows the request (one value per request field).
  Result<bool> Enforce(const std::vector<std::string_view>& request) const;

  // The actions of every policy row whose subject (first field) is `user` or
  // a role the user holds through the first role definition, per resource
  // (second field), each list sorted ascending without repeats.
  AllPermissions ImplicitPermissions(std::string_view user) const;

  size_t policy_count() const { return policies_.size(); }

 private:
  bool HasLink(size_t definition, std::string_view name, std::string_view role) const override;
  static std::string IndexKey(const std::vector<std::pair<size_t, size_t>>& equalities,
                              const std::vector<std::string_view>* request, const std::string* policy);

  PolicyModel model_;
  std::vector<std::array<std::string, 6>> policies_;  // the "p" rows
  // Per role definition: name -> roles it holds directly.
  std::vector<std::unordered_map<std::string, std::vector<std::string>>> links_;
  // Per matcher branch that has equalities: key of the equal fields -> rows.
  std::vector<std::unordered_map<std::string, std::vector<size_t>>> index_;
};

}  // namespace quelmar::auth
