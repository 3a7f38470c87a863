#include "internal/auth/auth_endpoint.h"

#include "internal/httpkit/server.h"

namespace quelmar::auth {

namespace {

struct Pair {
  std::string_view resource;
  std::string_view action;
};

// The check of a route guarded by `grant`, or by the token alone.
Status Check(const TokenVerifier& tokens, PermissionManager& permissions, httpkit::RequestContext& context,
             std::optional<Pair> grant) {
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
  // Enforce refreshes the snapshot that IsCurrentUser then reads: one
  // refresh per request.
  auto allowed = grant ? permissions.Enforce(user->UserName, grant->resource, grant->action)
                       : permissions.RefreshedForChecks();
  if (!allowed.ok()) return Status::Client(500, kErrorCheckingPermissions);
  // A user renamed or removed since the token was issued: its name may now
  // be another user's, whose grants the token must not carry.
  auto current = permissions.IsCurrentUser(user->ID, user->UserName);
  if (!current.ok()) return Status::Client(500, kErrorCheckingPermissions);
  if (!*current) return Status::Client(401, kInvalidToken);
  if (!*allowed) return Status::Client(401, kNotAllowed);

  httpkit::WithUserID(context, user->ID);
  context.user_name = user->UserName;
  return Status::OK();
}

}  // namespace

Status Authorize(const TokenVerifier& tokens, PermissionManager& permissions, httpkit::RequestContext& context,
                 std::string_view resource, std::string_view action) {
  return Check(tokens, permissions, context, Pair{resource, action});
}

Status AuthorizeToken(const TokenVerifier& tokens, PermissionManager& permissions, httpkit::RequestContext& context) {
  return Check(tokens, permissions, context, std::nullopt);
}

std::function<std::optional<httpkit::Response>(const httpkit::Request&)> AuthorizeHead(
    const TokenVerifier& tokens, PermissionManager& permissions, std::string resource, std::string action,
    httpkit::LoggerPtr logger) {
  return [&tokens, &permissions, resource = std::move(resource), action = std::move(action),
          logger = std::move(logger)](const httpkit::Request& head) -> std::optional<httpkit::Response> {
    httpkit::Request request = head;  // a head: no body to copy
    httpkit::PopulateRequestContext(request);
    Status refused = Authorize(tokens, permissions, request.context, resource, action);
    if (refused.ok()) return std::nullopt;
    // Logged as NewServer logs a refused request.
    httpkit::Response response;
    httpkit::detail::BeginRequest(*logger, request);
    httpkit::detail::FailRequest(*logger, refused, response);
    return response;
  };
}

}  // namespace quelmar::auth
