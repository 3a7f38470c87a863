#include "internal/warehouse/handlers.h"

#include <memory>

#include "internal/auth/auth_endpoint.h"
#include "internal/httpkit/json_schema.h"
#include "internal/httpkit/server.h"
#include "internal/inventory_adjustment/service.h"
#include "internal/warehouse/endpoint.h"
#include "internal/warehouse/service.h"
#include "internal/warehouse/tasks/stock_movement.h"
#include "internal/warehouse/transport.h"

namespace quelmar::warehouse {

namespace {

// The repositories, the service and the validators of one router, kept
// alive by the routes that use them.
struct Parts {
  explicit Parts(db::Database& db) : reader(db), writer(db), service(reader, writer) {}
  WarehouseReaderAdapter reader;
  WarehouseWriterAdapter writer;
  WarehouseService service;
  httpkit::JsonSchemaValidator get_schema{kGetWarehouseQuerySchema};
  httpkit::JsonSchemaValidator create_schema{kCreateWarehouseSchema};
  httpkit::JsonSchemaValidator update_schema{kUpdateWarehouseSchema};
};

// Binds a step to the parts it borrows, so the parts live as long as the
// route.
template <typename Step>
struct Holding {
  std::shared_ptr<Parts> parts;
  Step step;
  template <typename... Args>
  auto operator()(Args&... args) const {
    return step(args...);
  }
};
template <typename Step>
Holding<Step> Hold(std::shared_ptr<Parts> parts, Step step) {
  return {std::move(parts), std::move(step)};
}

}  // namespace

void RegisterStockMovementHandler(db::Database& db, taskqueue::WorkerPool& pool, taskqueue::Queue& queue,
                                  const tasks::StockReaders& readers) {
  tasks::StockReaders all = readers;
  std::shared_ptr<inventory_adjustment::StockAdjustmentReader> own_adjustments;
  if (all.adjustments == nullptr) {
    own_adjustments = std::make_shared<inventory_adjustment::StockAdjustmentReader>(db);
    all.adjustments = own_adjustments.get();
  }
  // The movement keeps the adjustment reader it was given alive.
  std::shared_ptr<const tasks::StockMovement> movement(
      new tasks::StockMovement(db, all), [own_adjustments](const tasks::StockMovement* m) { delete m; });
  pool.RegisterHandler(std::string(tasks::kStockMovementTaskType),
                       tasks::NewStockMovementHandler(std::move(movement), queue));
}

httpkit::Router MakeHandler(httpkit::LoggerPtr logger, db::Database& db, taskqueue::WorkerPool& pool,
                            taskqueue::Queue& queue, const auth::TokenVerifier& tokens,
                            auth::PermissionManager& permissions, const tasks::StockReaders& readers) {
  RegisterStockMovementHandler(db, pool, queue, readers);

  auto parts = std::make_shared<Parts>(db);
  auto list = auth::NewAuthEndpoint(tokens, permissions, Hold(parts, GetWarehouseEndpoint(parts->service)),
                                    "product", "read");
  auto create = auth::NewAuthEndpoint(tokens, permissions, Hold(parts, CreateWarehouseEndpoint(parts->service)),
                                      "product", "create");
  httpkit::Router router;
  router.Handle("/warehouse", {"GET"},
                httpkit::NewServer(list, GetWarehouseRequestDecoder(parts->get_schema), httpkit::EncodeJSONResponse,
                                   logger));
  router.Handle("/warehouse", {"POST"},
                httpkit::NewServer(create, CreateWarehouseRequestDecoder(parts->create_schema),
                                   httpkit::EncodeJSONResponse, logger));
  return router;
}

httpkit::Router MakePutHandler(httpkit::LoggerPtr logger, db::Database& db, const auth::TokenVerifier& tokens,
                               auth::PermissionManager& permissions) {
  auto parts = std::make_shared<Parts>(db);
  auto update = auth::NewAuthEndpoint(tokens, permissions, Hold(parts, UpdateWarehouseEndpoint(parts->service)),
                                      "product", "update");
  httpkit::Router router;
  router.Handle("/warehouse/{id}", {"PUT"},
                httpkit::NewServer(update, UpdateWarehouseRequestDecoder(parts->update_schema),
                                   httpkit::EncodeJSONResponse, logger));
  return router;
}

}  // namespace quelmar::warehouse
