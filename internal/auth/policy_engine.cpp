/*
 * Holds one snapshot of policy and role rows and answers checks from it. SetRows sorts the rows by
 * ptype and builds, for each matcher branch with equalities, a hash index from the equal fields to
 * row numbers. Enforce builds the same key from the request and runs the matcher on the rows found
 * there; the matcher calls back into HasLink for role questions. Entries of links_ and index_ are
 * matched by position to the model's role definitions and branches.
 */
#include "internal/auth/policy_engine.h"

#include <algorithm>
#include <deque>
#include <set>
#include <unordered_set>

#include "fmt/format.h"

namespace quelmar::auth {
namespace {

// Role chains longer than this are not followed (and cycles end here too).
constexpr int kMaxRoleDepth = 10;

// The length prefix keeps neighbouring fields apart: "ab", "c" gives 2:ab1:c while "a", "bc" gives
// 1:a2:bc, so different field lists never share a key.
void AppendKeyPart(std::string& key, std::string_view value) {
  key += std::to_string(value.size());
  key += ':';
  key += value;
}

}  // namespace

PolicyEngine::PolicyEngine(PolicyModel model) : model_(std::move(model)) {
  links_.resize(model_.role_definitions().size());
  index_.resize(model_.branches().size());
}

// Takes values from the request when it is non-null, else from the policy row. Both uses walk the
// equalities in the same order, so equal fields give equal keys.
std::string PolicyEngine::IndexKey(const std::vector<std::pair<size_t, size_t>>& equalities,
                                   const std::vector<std::string_view>* request, const std::string* policy) {
  std::string key;
  for (const auto& [r, p] : equalities) AppendKeyPart(key, request ? (*request)[r] : std::string_view(policy[p]));
  return key;
}

void PolicyEngine::SetRows(std::vector<PolicyRow> rows) {
  policies_.clear();
  for (auto& links : links_) links.clear();
  for (auto& index : index_) index.clear();

  const auto& roles = model_.role_definitions();
  for (auto& row : rows) {
    if (row.ptype == "p") {
      policies_.push_back(std::move(row.v));
      continue;
    }
    auto it = std::find(roles.begin(), roles.end(), row.ptype);
    if (it != roles.end()) links_[size_t(it - roles.begin())][row.v[0]].push_back(row.v[1]);
  }

  const auto& branches = model_.branches();
  for (size_t b = 0; b < branches.size(); ++b) {
    if (branches[b].equalities.empty()) continue;
    for (size_t i = 0; i < policies_.size(); ++i) {
      index_[b][IndexKey(branches[b].equalities, nullptr, policies_[i].data())].push_back(i);
    }
  }
}

Result<bool> PolicyEngine::Enforce(const std::vector<std::string_view>& request) const {
  if (request.size() != model_.request_fields().size()) {
    return Status::Error(fmt::format("request has {} values, the model defines {}", request.size(),
                                     model_.request_fields().size()));
  }
  const auto& branches = model_.branches();
  // Branches decided by the request alone first: they need no rows.
  for (const auto& branch : branches) {
    if (!branch.reads_policy && PolicyModel::Matches(branch, request, nullptr, *this)) return true;
  }
  for (size_t b = 0; b < branches.size(); ++b) {
    const auto& branch = branches[b];
    if (!branch.reads_policy) continue;
    if (branch.equalities.empty()) {
      for (const auto& row : policies_) {
        if (PolicyModel::Matches(branch, request, row.data(), *this)) return true;
      }
      continue;
    }
    // Only rows whose fields equal the request's where the branch requires it.
    auto hit = index_[b].find(IndexKey(branch.equalities, &request, nullptr));
    if (hit == index_[b].end()) continue;
    for (size_t i : hit->second) {
      if (PolicyModel::Matches(branch, request, policies_[i].data(), *this)) return true;
    }
  }
  return false;
}

// Searches the links breadth first, one level per round, and `seen` stops a role from being queued
// twice. With u -> a -> b, round 0 compares a and round 1 compares b; a role reachable only over
// eleven links is not found.
bool PolicyEngine::HasLink(size_t definition, std::string_view name, std::string_view role) const {
  if (name == role) return true;
  const auto& links = links_[definition];
  if (links.empty()) return false;
  std::unordered_set<std::string> seen{std::string(name)};
  std::vector<std::string> level{std::string(name)};
  for (int depth = 0; depth < kMaxRoleDepth && !level.empty(); ++depth) {
    std::vector<std::string> next;
    for (const auto& n : level) {
      auto it = links.find(n);
      if (it == links.end()) continue;
      for (const auto& r : it->second) {
        if (r == role) return true;
        if (seen.insert(r).second) next.push_back(r);
      }
    }
    level = std::move(next);
  }
  return false;
}

// Scans every row and takes fields 0, 1 and 2 as subject, resource and action, whatever the model
// calls them. The has_roles test keeps HasLink from reading links_[0] when no role is defined.
AllPermissions PolicyEngine::ImplicitPermissions(std::string_view user) const {
  std::map<std::string, std::set<std::string>> gathered;
  bool has_roles = !links_.empty();
  for (const auto& row : policies_) {
    bool mine = row[0] == user || (has_roles && HasLink(0, user, row[0]));
    if (mine) gathered[row[1]].insert(row[2]);
  }
  AllPermissions out;
  for (auto& [resource, actions] : gathered) out[resource].assign(actions.begin(), actions.end());
  return out;
}

}  // namespace quelmar::auth
