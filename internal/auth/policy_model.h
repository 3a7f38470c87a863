// The access model: which values a request and a policy row carry, which
// role links exist, and the matcher that decides whether a row grants a
// request.
//
// The model is a small text in sections:
//
//   [request_definition]  r = sub, obj, act
//   [policy_definition]   p = sub, obj, act
//   [role_definition]     g = _, _            (a user and a role it holds)
//   [policy_effect]       e = some(where (p.eft == allow))
//   [matchers]            m = <expression>
//
// The matcher is an expression over r.<field>, p.<field>, text literals in
// double quotes, ==, !=, !, &&, || and parentheses, and role links written
// g(a, b): true when a is b or holds b as a role, directly or through roles.
// Lines starting with # are comments.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/status.h"

namespace quelmar::auth {

// Answers role questions while a matcher runs.
class RoleResolver {
 public:
  virtual ~RoleResolver() = default;
  // True when `name` is `role` or holds it through the links of role
  // definition number `definition`.
  virtual bool HasLink(size_t definition, std::string_view name, std::string_view role) const = 0;
};

struct MatcherNode;

// The parsed model. Immutable once built.
class PolicyModel {
 public:
  static Result<PolicyModel> Parse(std::string_view text);

  const std::vector<std::string>& request_fields() const { return request_fields_; }
  const std::vector<std::string>& policy_fields() const { return policy_fields_; }
  // Names of the role definitions ("g", "g2", ...), which are also the
  // ptype of their rows.
  const std::vector<std::string>& role_definitions() const { return role_definitions_; }

  // The matcher split at its top-level ||. A branch that reads no policy
  // field is decided by the request alone: it allows with or without rows.
  struct Branch {
    std::shared_ptr<const MatcherNode> node;
    bool reads_policy = false;
    // Pairs (request field, policy field) that the branch requires equal:
    // only rows whose fields equal the request's can match it.
    std::vector<std::pair<size_t, size_t>> equalities;
  };
  const std::vector<Branch>& branches() const { return branches_; }

  // Evaluates one branch; `policy` is null for a branch that reads none.
  static bool Matches(const Branch& branch, const std::vector<std::string_view>& request,
                      const std::string* policy, const RoleResolver& roles);

 private:
  std::vector<std::string> request_fields_;
  std::vector<std::string> policy_fields_;
  std::vector<std::string> role_definitions_;
  std::vector<Branch> branches_;
};

}  // namespace quelmar::auth
