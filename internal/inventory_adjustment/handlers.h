// Route makers of the inventory adjustments.
//
//   MakeHandler  GET  /inventory-adjustment   guarded ("product", "read")
//                POST /inventory-adjustment   guarded ("product", "create")
//
// Any other method answers 405. Everything passed in is borrowed and must
// outlive the router.
#pragma once

#include "internal/auth/jwt.h"
#include "internal/auth/permission.h"
#include "internal/database/database.h"
#include "internal/httpkit/logger.h"
#include "internal/httpkit/router.h"
#include "internal/taskqueue/queue.h"

namespace quelmar::inventory_adjustment {

[[nodiscard]] httpkit::Router MakeHandler(httpkit::LoggerPtr logger, db::Database& db, taskqueue::Queue& queue,
                                          const auth::TokenVerifier& tokens, auth::PermissionManager& permissions);

}  // namespace quelmar::inventory_adjustment
