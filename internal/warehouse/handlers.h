// Route makers of the warehouses, and the registration of the stock task.
//
//   MakeHandler     GET  /warehouse        guarded ("product", "read")
//                   POST /warehouse        guarded ("product", "create")
//                   and the `stock_movement` task handler in the worker pool
//   MakePutHandler  PUT  /warehouse/{id}   guarded ("product", "update")
//
// Any other method on these paths answers 405. Everything passed in is
// borrowed and must outlive the routers and the worker pool.
#pragma once

#include "internal/auth/jwt.h"
#include "internal/auth/permission.h"
#include "internal/database/database.h"
#include "internal/httpkit/logger.h"
#include "internal/httpkit/router.h"
#include "internal/taskqueue/queue.h"
#include "internal/taskqueue/worker_pool.h"
#include "internal/warehouse/tasks/readers.h"

namespace quelmar::warehouse {

// Builds the stock task over `db` and registers it in `pool` under
// "stock_movement" (so it must run before the pool starts), then the routes.
// The task reads sales orders, sales returns and purchases through
// `readers` (their domains supply them; one not given fails its movements);
// it builds the adjustment reader itself unless `readers` carries one. It
// completes each task through `queue` inside the movement's transaction.
[[nodiscard]] httpkit::Router MakeHandler(httpkit::LoggerPtr logger, db::Database& db, taskqueue::WorkerPool& pool,
                                          taskqueue::Queue& queue, const auth::TokenVerifier& tokens,
                                          auth::PermissionManager& permissions,
                                          const tasks::StockReaders& readers = {});

[[nodiscard]] httpkit::Router MakePutHandler(httpkit::LoggerPtr logger, db::Database& db,
                                             const auth::TokenVerifier& tokens, auth::PermissionManager& permissions);

// The registration alone (MakeHandler calls it).
void RegisterStockMovementHandler(db::Database& db, taskqueue::WorkerPool& pool, taskqueue::Queue& queue,
                                  const tasks::StockReaders& readers = {});

}  // namespace quelmar::warehouse
