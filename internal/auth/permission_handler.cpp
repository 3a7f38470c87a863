#include "internal/auth/permission_handler.h"

#include "internal/auth/auth_endpoint.h"
#include "internal/httpkit/server.h"
#include "internal/user/transport.h"

namespace quelmar::auth {

void GetPermissionsResponse::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject().Member("permissions", Permissions).EndObject();
}

Result<GetPermissionsResponse> GetPermissionsEndpoint::Permissions() const {
  auto all = permissionManager_->GetAllPermissions();
  if (!all.ok()) return Status::Server("failed to get permissions: " + all.status().message());
  return GetPermissionsResponse{std::move(all).value()};
}

httpkit::Router MakePermissionHandler(httpkit::LoggerPtr logger, db::Database&, const TokenManager& tokenManager,
                                      PermissionManager& permissionManager) {
  auto endpoint =
      NewAuthEndpoint(tokenManager, permissionManager, GetPermissionsEndpoint(permissionManager), "user", "read");
  httpkit::Router router;
  router.Handle("/permission", {"GET"},
                httpkit::NewServer(endpoint, user::GetUserRequestDecoder, httpkit::EncodeJSONResponse, logger));
  return router;
}

}  // namespace quelmar::auth
