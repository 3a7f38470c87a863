// The permission wrapper: what every guarded route puts around its endpoint.
//
//     auto guarded = auth::NewAuthEndpoint(tokens, permissions, ListProducts, "product", "read");
//     router.Handle("/product", {"GET"},
//                   httpkit::NewServer(guarded, DecodeProductList, httpkit::EncodeJSONResponse, logger));
//
// The wrapper runs where the endpoint runs, after the request has been
// decoded and validated, so a request that fails decoding answers 400 before
// any token check. It then reads the Authorization value that NewServer put
// into the request context, verifies the token, checks (token user,
// resource, action) with the permission manager, and only then calls the
// wrapped endpoint with the acting user's id (and name) in the context.
//
// Every refusal is a client error whose message is one text (not a list):
//   400 "invalid request, missing authorization header"  (no request context)
//   401 "invalid token"                                   (token does not verify)
//   401 "invalid token claims"                            (no text sub / numeric id)
//   401 "invalid token"                                   (no user of that id, or
//                                                          it is no longer named sub)
//   500 "error while checking permissions"                (engine failure)
//   401 "you are not allowed to access this resource, please check permissions"
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "internal/auth/jwt.h"
#include "internal/auth/permission.h"
#include "internal/core/status.h"
#include "internal/httpkit/context.h"
#include "internal/httpkit/http.h"
#include "internal/httpkit/logger.h"

namespace quelmar::auth {

inline constexpr char kMissingAuthorizationHeader[] = "invalid request, missing authorization header";
inline constexpr char kInvalidToken[] = "invalid token";
inline constexpr char kInvalidTokenClaims[] = "invalid token claims";
inline constexpr char kErrorCheckingPermissions[] = "error while checking permissions";
inline constexpr char kNotAllowed[] = "you are not allowed to access this resource, please check permissions";

// The check alone: OK (with the user stored in `context`) or the refusal.
// The engine's own error goes nowhere but this refusal's 500; the caller's
// log line shows the refusal.
[[nodiscard]] Status Authorize(const TokenVerifier& tokens, PermissionManager& permissions,
                               httpkit::RequestContext& context, std::string_view resource,
                               std::string_view action);
// The same check without a grant: any current user with a valid token
// passes (the refusals are those above but the "not allowed" one).
[[nodiscard]] Status AuthorizeToken(const TokenVerifier& tokens, PermissionManager& permissions,
                                    httpkit::RequestContext& context);

// The same check on a request's head alone, for a route whose body may be
// large (an upload): used as its RouteOptions::before_body, it answers the
// refusal (its status and JSON error, logged like any request's) before the
// body is read, and nothing when the request may go on; the route's own
// wrapper checks again once the body is in. Borrows like AuthEndpoint.
[[nodiscard]] std::function<std::optional<httpkit::Response>(const httpkit::Request&)> AuthorizeHead(
    const TokenVerifier& tokens, PermissionManager& permissions, std::string resource, std::string action,
    httpkit::LoggerPtr logger);

// An endpoint of the same form as `Next`: any callable
//     Result<Ans>(httpkit::RequestContext&, Req&)
// The token verifier and the permission manager are borrowed: both must
// outlive the wrapper. Copyable; holds no state of its own between calls.
template <typename Next>
class AuthEndpoint {
 public:
  AuthEndpoint(const TokenVerifier& tokenManager, PermissionManager& permissionManager, Next next,
               std::string obj, std::string act)
      : tokenManager_(&tokenManager),
        permissionManager_(&permissionManager),
        next_(std::move(next)),
        obj_(std::move(obj)),
        act_(std::move(act)) {}

  template <typename Req>
  std::invoke_result_t<Next&, httpkit::RequestContext&, Req&> operator()(httpkit::RequestContext& context,
                                                                          Req& request) {
    Status refused = Authorize(*tokenManager_, *permissionManager_, context, obj_, act_);
    if (!refused.ok()) return refused;
    return next_(context, request);
  }

  const std::string& resource() const { return obj_; }
  const std::string& action() const { return act_; }

 private:
  const TokenVerifier* tokenManager_;
  PermissionManager* permissionManager_;
  Next next_;
  std::string obj_;
  std::string act_;
};

template <typename Next>
[[nodiscard]] AuthEndpoint<std::decay_t<Next>> NewAuthEndpoint(const TokenVerifier& tokenManager,
                                                               PermissionManager& permissionManager, Next&& next,
                                                               std::string obj, std::string act) {
  return AuthEndpoint<std::decay_t<Next>>(tokenManager, permissionManager, std::forward<Next>(next),
                                          std::move(obj), std::move(act));
}

}  // namespace quelmar::auth
