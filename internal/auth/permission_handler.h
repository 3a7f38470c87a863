// The route /permission: the catalogue of grantable pairs, by resource.
//
//   MakePermissionHandler  GET /permission  guarded ("user", "read")
#pragma once

#include <cstdint>

#include "internal/app/domain.h"
#include "internal/auth/permission.h"
#include "internal/httpkit/json_writer.h"
#include "internal/httpkit/list_query.h"

namespace quelmar::auth {

// The query of /permission: the keys of the user list that can be refused
// (paging, "filter[id]"); their values are not used.
struct GetPermissionsRequest {
  int64_t ID = 0;
  httpkit::Pagination Pagination;
};

// {"permissions":{"customer":["create","delete","read","update"],...}}
struct GetPermissionsResponse {
  AllPermissions Permissions;
  void ToJson(httpkit::JsonWriter& w) const;
};

// Answers the whole catalogue; a failed read is a server error "failed to
// get permissions: ...".
Result<GetPermissionsResponse> GetPermissionsEndpoint(const PermissionManager& permissions, httpkit::RequestContext&,
                                                      GetPermissionsRequest&);

class PermissionDomain final : public app::Domain {
 public:
  explicit PermissionDomain(const app::Deps& deps) : deps_(deps) {}

  [[nodiscard]] httpkit::Router MakePermissionHandler() const;
  void Mount(httpkit::Router& top) const override { top.Include(MakePermissionHandler()); }

 private:
  const app::Deps deps_;
  const httpkit::ListQuery<GetPermissionsRequest> decoder_ =
      httpkit::ListQuery<GetPermissionsRequest>()
          .Paging(&GetPermissionsRequest::Pagination)
          .Int("filter[id]", &GetPermissionsRequest::ID, "id");
};

}  // namespace quelmar::auth
