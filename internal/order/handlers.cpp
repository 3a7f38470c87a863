/*
 * Builds the sales-order services once from the shared dependencies and exposes them as three
 * routers and two background task handlers. A request passes app::Guarded, which gets its
 * permission pair and its decoder, and ends in an endpoint bound to the reader, creator or updater
 * service. The task lambdas capture the Domain itself, so it has to outlive the worker pool that
 * holds them.
 */
#include "internal/order/handlers.h"

#include "internal/order/endpoint.h"

namespace quelmar::order {

// The list follows the declaration order, which is the order C++ initialises in. creator_ needs
// customers_, credit_ and stock_reader_ need reader_, and cost_listener_ keeps a reference to
// cost_, so those must stay declared first.
Domain::Domain(const app::Deps& deps, const product::ProductReader& products, const Clock* utc_clock)
    : deps_(deps),
      reader_(deps.db),
      customer_reader_(deps.db),
      customer_writer_(deps.db, utc_clock),
      customers_(customer_reader_, customer_writer_),
      creator_(deps.db, products, customers_, deps.queue, utc_clock),
      updater_(deps.db, utc_clock),
      stock_reader_(reader_),
      cost_(deps.db),
      credit_(deps.db, reader_, utc_clock),
      cost_listener_(cost_) {}

httpkit::Router Domain::MakeHandler() const {
  return httpkit::Router()
      .Handle("/sales-order", {"GET"},
              app::Guarded(deps_, {"order", "read"}, list_decoder_, app::Bind(GetSalesOrderEndpoint, reader_)))
      .Handle("/sales-order", {"POST"},
              app::Guarded(deps_, {"order", "create"}, create_decoder_, app::Bind(CreateSalesOrderEndpoint, creator_)));
}

httpkit::Router Domain::MakeDownloadHandler() const {
  return httpkit::Router().Handle(
      "/sales-order/download", {"GET"},
      app::Guarded(deps_, {"order", "read"}, download_decoder_, app::Bind(DownloadSalesOrderEndpoint, reader_),
                   encodeDownloadResponse),
      app::Download());
}

httpkit::Router Domain::MakePutHandler() const {
  return httpkit::Router().Handle(
      "/sales-order/{id}", {"PUT"},
      app::Guarded(deps_, {"order", "update"}, update_decoder_, app::Bind(UpdateOrderEndpoint, updater_)));
}

void Domain::RegisterTasks(taskqueue::WorkerPool& pool) const {
  // Batched: each task is completed in the savepoint of its own writes.
  pool.RegisterBatchedHandler(kCustomerAccountTaskType,
                              [this](const taskqueue::Task& task) { return credit_.PrepareCustomerAccountRecord(task); });
  pool.RegisterBatchedHandler(kCostStorageTaskType,
                              [this](const taskqueue::Task& task) { return cost_listener_.PrepareCostStorage(task); });
}

}  // namespace quelmar::order
