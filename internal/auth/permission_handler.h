// The route /permission: the catalogue of grantable pairs, by resource.
#pragma once

#include "internal/auth/jwt.h"
#include "internal/auth/permission.h"
#include "internal/database/database.h"
#include "internal/httpkit/json_writer.h"
#include "internal/httpkit/logger.h"
#include "internal/httpkit/router.h"

namespace quelmar::auth {

// {"permissions":{"customer":["create","delete","read","update"],...}}
struct GetPermissionsResponse {
  AllPermissions Permissions;
  void ToJson(httpkit::JsonWriter& w) const;
};

// Answers the whole catalogue; a failed read is a server error "failed to
// get permissions: ...".
class GetPermissionsEndpoint {
 public:
  explicit GetPermissionsEndpoint(PermissionManager& permissionManager) : permissionManager_(&permissionManager) {}
  template <typename Req>
  Result<GetPermissionsResponse> operator()(httpkit::RequestContext&, Req&) const {
    return Permissions();
  }

 private:
  Result<GetPermissionsResponse> Permissions() const;
  PermissionManager* permissionManager_;
};

// GET /permission, guarded by ("user", "read"). Its query is decoded by the
// user list's decoder, whose values are ignored: only its refusals (bad
// paging, a bad filter[id]) reach the client. `db` is not read: the
// catalogue comes through the permission manager.
[[nodiscard]] httpkit::Router MakePermissionHandler(httpkit::LoggerPtr logger, db::Database& db,
                                                    const TokenManager& tokenManager,
                                                    PermissionManager& permissionManager);

}  // namespace quelmar::auth
