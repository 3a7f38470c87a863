// Route maker of the option list:
//
//   MakeHandler  GET /options  guarded ("product", "read")
//
// The database, the token verifier and the permission manager are borrowed:
// they must outlive the router.
#pragma once

#include "internal/auth/jwt.h"
#include "internal/auth/permission.h"
#include "internal/database/database.h"
#include "internal/httpkit/logger.h"
#include "internal/httpkit/router.h"

namespace quelmar::options {

[[nodiscard]] httpkit::Router MakeHandler(httpkit::LoggerPtr logger, db::Database& db,
                                          const auth::TokenVerifier& tokens, auth::PermissionManager& permissions);

}  // namespace quelmar::options
