/*
 * Builds the reader and creator over the shared dependencies and binds them to the guarded
 * adjustment routes.
 */
#include "internal/inventory_adjustment/handlers.h"

#include "internal/inventory_adjustment/endpoint.h"

namespace quelmar::inventory_adjustment {

Domain::Domain(const app::Deps& deps, const Clock* local_clock)
    : deps_(deps), reader_(deps.db), creator_(deps.db, deps.queue, local_clock) {}

httpkit::Router Domain::MakeHandler() const {
  // Both entries share one path and differ by method, so each has its own permission and decoder.
  return httpkit::Router()
      .Handle("/inventory-adjustment", {"GET"},
              app::Guarded(deps_, {"product", "read"}, list_decoder_, app::Bind(GetAdjustmentEndpoint, reader_)))
      .Handle("/inventory-adjustment", {"POST"},
              app::Guarded(deps_, {"product", "create"}, create_decoder_, app::Bind(CreateAdjustmentEndpoint, creator_)));
}

}  // namespace quelmar::inventory_adjustment
