/*
 * Wires the warehouse service to its routes and to the stock movement task; each route combines a
 * permission pair, a decoder and an endpoint bound to the one service instance.
 */
#include "internal/warehouse/handlers.h"

#include "internal/warehouse/endpoint.h"

namespace quelmar::warehouse {

// The clock goes to the service alone; the stock movement is built from the database and the
// readers.
Domain::Domain(const app::Deps& deps, const tasks::StockReaders& readers, const Clock* local_clock)
    : deps_(deps),
      service_(deps.db, local_clock),
      movement_(std::make_shared<const tasks::StockMovement>(deps.db, readers)) {}

httpkit::Router Domain::MakeHandler() const {
  // Each method has an entry of its own because reading and creating need different permissions
  // and decoders.
  return httpkit::Router()
      .Handle("/warehouse", {"GET"},
              app::Guarded(deps_, {"product", "read"}, list_decoder_, app::Bind(GetWarehouseEndpoint, service_)))
      .Handle("/warehouse", {"POST"},
              app::Guarded(deps_, {"product", "create"}, create_decoder_, app::Bind(CreateWarehouseEndpoint, service_)));
}

httpkit::Router Domain::MakePutHandler() const {
  return httpkit::Router().Handle(
      "/warehouse/{id}", {"PUT"},
      app::Guarded(deps_, {"product", "update"}, update_decoder_, app::Bind(UpdateWarehouseEndpoint, service_)));
}

void Domain::RegisterTasks(taskqueue::WorkerPool& pool) const {
  pool.RegisterBatchedHandler(std::string(tasks::kStockMovementTaskType),
                              tasks::NewStockMovementPreparer(movement_, deps_.queue));
}

}  // namespace quelmar::warehouse
