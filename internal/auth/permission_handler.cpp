/*
 * Serves the grant catalogue to callers that pass the guard for ("user", "read"). The endpoint
 * hands on what the manager reads, or turns its error into an answer that starts with "failed to
 * get permissions"; the request context and the decoded query have no influence on the result.
 */
#include "internal/auth/permission_handler.h"

#include "internal/httpkit/error_answers.h"

namespace quelmar::auth {

namespace {

const httpkit::ErrorAnswers kAnswers{"failed to get permissions: {error}"};

}  // namespace

void GetPermissionsResponse::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject().Member("permissions", Permissions).EndObject();
}

Result<GetPermissionsResponse> GetPermissionsEndpoint(const PermissionManager& permissions, httpkit::RequestContext&,
                                                      GetPermissionsRequest&) {
  auto all = permissions.GetAllPermissions();
  if (!all.ok()) return kAnswers.Answer(all.status());
  return GetPermissionsResponse{std::move(all).value()};
}

httpkit::Router PermissionDomain::MakePermissionHandler() const {
  httpkit::Router router;
  router.Handle("/permission", {"GET"},
                app::Guarded(deps_, {"user", "read"}, decoder_, app::Bind(GetPermissionsEndpoint, deps_.permissions)));
  return router;
}

}  // namespace quelmar::auth
