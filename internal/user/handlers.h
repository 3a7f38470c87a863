// Route makers of the user routes. Each returns a Router serving its full
// paths with their methods (any other method on those paths answers 405).
//
//   MakeLoginHandler  POST /user/login      open to everyone
//   MakeUserHandler   GET  /user            guarded ("user", "read")
//                     POST /user            guarded ("user", "create")
//   MakePutHandler    PUT  /user/{id}       guarded ("user", "update")
//
// The database, the token manager and the permission manager are borrowed:
// they must outlive the routers.
#pragma once

#include "internal/auth/jwt.h"
#include "internal/auth/permission.h"
#include "internal/core/timefmt.h"
#include "internal/database/database.h"
#include "internal/httpkit/logger.h"
#include "internal/httpkit/router.h"

namespace quelmar::user {

[[nodiscard]] httpkit::Router MakeLoginHandler(httpkit::LoggerPtr logger, db::Database& db,
                                               const auth::TokenManager& tokens,
                                               auth::PermissionManager& permissions);

// `today` says which sessions count as today's in the list (the machine's
// local clock when null; tests pass a fixed one).
[[nodiscard]] httpkit::Router MakeUserHandler(httpkit::LoggerPtr logger, db::Database& db,
                                              const auth::TokenManager& tokens,
                                              auth::PermissionManager& permissions, const Clock* today = nullptr);

[[nodiscard]] httpkit::Router MakePutHandler(httpkit::LoggerPtr logger, db::Database& db,
                                             const auth::TokenManager& tokens, auth::PermissionManager& permissions);

}  // namespace quelmar::user
