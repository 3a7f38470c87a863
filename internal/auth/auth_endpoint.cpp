#include "internal/auth/auth_endpoint.h"

namespace quelmar::auth {

Status Authorize(const TokenVerifier& tokens, PermissionManager& permissions, httpkit::RequestContext& context,
                 std::string_view resource, std::string_view action) {
  // NewServer always stores the header's value, empty when it is absent; no
  // key at all means the endpoint runs outside a request.
  if (context.values.find(httpkit::kContextKeyRequestAuthorization) == context.values.end()) {
    return Status::Client(400, kMissingAuthorizationHeader);
  }
  std::string_view token = context.authorization;
  constexpr std::string_view kBearer = "Bearer ";
  if (token.substr(0, kBearer.size()) == kBearer) token.remove_prefix(kBearer.size());

  auto claims = tokens.VerifyAndParse(token);
  if (!claims.ok()) return Status::Client(401, kInvalidToken);
  auto user = claims->TokenUser();
  if (!user.ok()) return Status::Client(401, kInvalidTokenClaims);

  auto allowed = permissions.Enforce(user->UserName, resource, action);
  if (!allowed.ok()) return Status::Client(500, kErrorCheckingPermissions);
  if (!*allowed) return Status::Client(401, kNotAllowed);

  httpkit::WithUserID(context, user->ID);
  context.user_name = user->UserName;
  return Status::OK();
}

}  // namespace quelmar::auth
